#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nodeprobe::cgroup {

// A file read line by line through one descriptor and a buffer of 64 KiB. A line that does not
// fit the buffer with its line end, like a read error, ends the reading quietly (the figures
// read so far stand), as the kernel files are trusted to be short.
// Writes require external synchronization.
class LineFile {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  // Fails with the system's text naming the path: "open /x: no such file or directory".
  static base::Result<LineFile> Open(const std::string& path);

  LineFile(LineFile&& other) noexcept;
  LineFile& operator=(LineFile&&) = delete;
  LineFile(const LineFile&) = delete;
  ~LineFile();

  // The next line without "\n" (and without a "\r" before it). The view is valid until the
  // next call. Returns false at the end, after a read error or at an over-long line.
  bool Next(std::string_view& line);
  // True when the reading ended on a read error or an over-long line.
  bool failed() const { return !error_.empty(); }
  // What ended the reading early, naming the path; empty when nothing did.
  const std::string& error() const { return error_; }

 private:
  LineFile(int fd, std::string path);

  int fd_;
  std::string path_;
  std::string buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string error_;
};

}  // namespace nodeprobe::cgroup
