#pragma once

#include <string>

namespace tests::support {

// Sends the process-wide line writer's lines to a temporary file while it lives, then restores
// standard error. Text() is everything written so far.
// Writes require external synchronization.
class CapturedLines {
 public:
  CapturedLines();
  ~CapturedLines();
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  std::string Text() const;

 private:
  std::string path_;
};

}  // namespace tests::support
