/*
 * Hands out lines as views into one buffer that is refilled from the descriptor. The unread bytes
 * lie between start_ and end_; Next looks for a line end there first, and only without one moves
 * them to the front, grows the buffer if it is full and reads more. The object owns its
 * descriptor, and an error, once set, ends every later call.
 */
#include "node/nodeprobe/pkg/cgroup/line_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "node/tools/util/path_util.h"

namespace nodeprobe::cgroup {

namespace {

// Most kernel files fit; the buffer grows up to kMaxLine only for long lines.
constexpr size_t kFirstBuffer = 4096;

}  // namespace

base::Result<LineFile> LineFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error(tools::util::PathError("open", path, errno));
  return LineFile(fd, path);
}

LineFile::LineFile(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), buf_(kFirstBuffer, '\0') {}

LineFile::LineFile(LineFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buf_(std::move(other.buf_)),
      start_(other.start_),
      end_(other.end_),
      eof_(other.eof_),
      error_(std::move(other.error_)) {
  // Without this the moved-from object's destructor would close the descriptor the new object now
  // uses.
  other.fd_ = -1;
}

LineFile::~LineFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineFile::Next(std::string_view& line) {
  if (!error_.empty()) return false;
  for (;;) {
    // Taken anew in each round, as the resize below can move the buffer.
    const char* base = buf_.data();
    const void* nl = std::memchr(base + start_, '\n', end_ - start_);
    if (nl != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - base);
      size_t len = at - start_;
      if (len > 0 && base[start_ + len - 1] == '\r') --len;
      line = std::string_view(base + start_, len);
      start_ = at + 1;
      return true;
    }
    if (eof_) {
      // Nothing left means the file ended with a line end, so no extra empty line is reported;
      // otherwise the rest is a last line without "\n".
      if (start_ == end_) return false;
      size_t len = end_ - start_;
      if (base[start_ + len - 1] == '\r') --len;
      line = std::string_view(base + start_, len);
      start_ = end_;
      return true;
    }
    if (start_ > 0) {
      // This overwrites the bytes of lines already handed out, which is why a view lasts only
      // until the next call.
      std::memmove(buf_.data(), base + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    // After the move a full buffer holds a single unfinished line. The size doubles from 4096 to
    // 65536, so 65535 bytes and their "\n" still fit. Growing here also keeps the read below from
    // asking for 0 bytes, whose result would look like the end of the file.
    if (end_ == buf_.size()) {
      if (buf_.size() >= kMaxLine) {
        error_ = "read " + path_ + ": line longer than 64 KiB";
        return false;
      }
      buf_.resize(std::min(buf_.size() * 2, kMaxLine));
    }
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = tools::util::PathError("read", path_, errno);
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
  }
}

}  // namespace nodeprobe::cgroup
