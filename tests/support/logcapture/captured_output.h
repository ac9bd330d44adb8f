#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/format/line_writer.h"

namespace tests::support {

// An in-memory file that a line writer can write to: out() is the destination to hand to a
// writer (it owns a descriptor of its own, so a writer that still holds it after this object is
// gone writes into memory, never to a reused descriptor). Text() is everything written so far,
// Drain() only what came since the previous Drain().
// Writes require external synchronization.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::shared_ptr<platform::format::OutputFile> out() const { return out_; }
  // Hands over this object's hold on the destination; out() is null afterwards.
  std::shared_ptr<platform::format::OutputFile> Release() { return std::move(out_); }

  std::string Text() const;
  // The complete lines of Text(), without their newlines; a last line without one is left out.
  std::vector<std::string> Lines() const;
  std::string Drain();

 private:
  int fd_;
  std::shared_ptr<platform::format::OutputFile> out_;
  size_t drained_ = 0;
};

}  // namespace tests::support
