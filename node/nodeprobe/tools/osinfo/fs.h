#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace nodeprobe::osinfo {

// An open read-only file descriptor, closed when it goes out of scope.
// Writes require external synchronization.
class Fd {
 public:
  static Fd Open(const std::string& path);
  Fd(Fd&& other) noexcept : fd_(other.fd_), errno_(other.errno_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  bool ok() const { return fd_ >= 0; }
  // REQUIRES: !ok(). The open failure as an error naming the path.
  base::Error OpenError(const std::string& path) const;
  // One read(2), repeated only when interrupted; -1 on failure.
  ssize_t Read(char* buf, std::size_t size);
  // Closes now and reports a failure; later calls do nothing.
  [[nodiscard]] base::Status Close();

 private:
  Fd(int fd, int err) : fd_(fd), errno_(err) {}
  int fd_;
  int errno_;
};

// Reads a file line by line through a fixed buffer. A line longer than kMaxLine ends the reading,
// as does a read error; lines are handed out without their "\n".
// Writes require external synchronization.
class LineScanner {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  explicit LineScanner(Fd fd) : fd_(std::move(fd)) {}
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;

  // Returns false at the end. The view is valid until the next call.
  bool Next(std::string_view* line);
  Fd& fd() { return fd_; }

 private:
  bool Fill();

  Fd fd_;
  std::string buf_;
  std::size_t start_ = 0;
  bool eof_ = false;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of a directory in name order, without "." and "..".
[[nodiscard]] base::Result<std::vector<DirEntry>> ReadDirSorted(const std::string& path);

// The first `max` bytes of a file (less when it is shorter); open and read failures are errors.
[[nodiscard]] base::Result<std::string> ReadBounded(const std::string& path,
                                                            std::size_t max);

// The target of a symbolic link, or nullopt when `path` is no link or cannot be read.
std::optional<std::string> ReadLink(const std::string& path);

}  // namespace nodeprobe::osinfo
