/*
 * Serves a log file as windows of whole lines that a caller can page through. ReadLog turns the
 * requested position into a start offset, seeks there and lets CollectLines append lines; the
 * number of bytes consumed, not the size of the text, then gives the start of the following
 * window. The two differ when the last line has no line end, because the text still gets one.
 */
#include "node/agent/control/read_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace agent::control {

using base::Error;
using base::Result;

namespace {

// Closes the descriptor on each way out of ReadLog; copying is deleted because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so call it straight after the failing system call.
Error SysError(const char* op, const std::string& path) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errno)));
}

// Appends lines from the descriptor's position to `w` until `length` is reached or the file
// ends; true when the length was reached.
bool CollectLines(int fd, int64_t length, LogWindow& w, int64_t& count) {
  // Holds the unfinished line across reads, since a line may span several buffers.
  std::string line;
  char buf[16 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* p = buf;
    const char* end = buf + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
      line.append(p, nl == nullptr ? end : nl);
      // Tested after each piece, so a line without an end cannot grow the string by more than one
      // buffer past the limit. Lines already collected stay in the window.
      if (line.size() > kMaxLogLine) return false;
      if (nl == nullptr) break;
      p = nl + 1;
      w.text += line;
      w.text += '\n';
      count += static_cast<int64_t>(line.size()) + 1;
      line.clear();
      // Tested only after a line was added, so a length of 0 still gives one line.
      if (count >= length) return true;
    }
  }
  if (line.empty()) return false;
  w.text += line;
  w.text += '\n';
  // The added line end is not counted: "ab\ncd" gives 3 + 2 = 5, the file's size.
  count += static_cast<int64_t>(line.size());
  return count >= length;
}

}  // namespace

Result<LogWindow> ReadLog(const std::string& path, int64_t pos, int64_t length) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return SysError("lstat", path);
  const int64_t size = st.st_size;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path);
  LogWindow w;
  int64_t start;
  if (pos < 0 || pos >= size) {
    // With size 100 and length 30 the start is 70 and `before` 40; with length 8000 they are 0 and
    // -8000.
    start = std::max<int64_t>(size - length, 0);
    w.before = start - length;
  } else {
    start = pos;
    w.before = std::max<int64_t>(pos - length, 0);
  }
  if (::lseek(fd.get(), start, SEEK_SET) < 0) return SysError("seek", path);
  int64_t count = 0;
  bool reached = CollectLines(fd.get(), length, w, count);
  w.next = pos >= 0 && reached ? start + count : -1;
  return w;
}

}  // namespace agent::control
