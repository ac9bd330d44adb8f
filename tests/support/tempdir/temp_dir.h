#pragma once

#include <string>

namespace tests::support {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
// Writes require external synchronization.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to the relative path (parents made) and returns the full path; throws
  // std::runtime_error when the file cannot be written.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string Slurp(const std::string& path);

}  // namespace tests::support
