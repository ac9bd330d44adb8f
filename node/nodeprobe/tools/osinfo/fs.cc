/*
 * Wraps the POSIX calls that read files, directories and links, and turns most failures into
 * errors naming the operation and the path. An Fd holds either a descriptor or the errno of its
 * failed open, so callers test ok() before asking for OpenError. LineScanner owns an Fd, pulls
 * blocks through it into one string and hands out views into that string. The free functions keep
 * nothing between calls.
 */
#include "node/nodeprobe/tools/osinfo/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "node/tools/util/path_util.h"

namespace nodeprobe::osinfo {

using base::Error;
using base::Result;
using base::Status;

namespace {

// An errno value as an error "<op> <path>: <message>".
Error ErrnoError(const std::string& op, const std::string& path, int err) {
  return Error(::tools::util::PathError(op, path, err));
}

}  // namespace

Fd Fd::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // errno is kept now, since a later call may overwrite it before OpenError is asked for.
  return Fd(fd, fd < 0 ? errno : 0);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    errno_ = other.errno_;
    // The source gives up ownership, so its destructor closes nothing.
    other.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() { (void)Close(); }

Error Fd::OpenError(const std::string& path) const { return ErrnoError("open", path, errno_); }

ssize_t Fd::Read(char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

Status Fd::Close() {
  if (fd_ < 0) return base::Ok();
  int fd = fd_;
  // Cleared before the close so that no second close follows: Linux frees the number even on
  // EINTR, and another thread may already have it again.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return Error(std::string("close: ") + std::strerror(errno));
  }
  return base::Ok();
}

bool LineScanner::Fill() {
  if (eof_ || !fd_.ok()) return false;
  // Next calls this with at most kMaxLine unread bytes, so dropping the consumed ones keeps the
  // buffer within 64 + 16 = 80 KiB.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buf_.size();
  const std::size_t want = 16 * 1024;
  buf_.resize(old + want);
  ssize_t n = fd_.Read(buf_.data() + old, want);
  buf_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n <= 0) eof_ = true;
  return n > 0;
}

bool LineScanner::Next(std::string_view* line) {
  for (;;) {
    std::string_view rest(buf_.data() + start_, buf_.size() - start_);
    std::size_t nl = rest.find('\n');
    if (nl != std::string_view::npos && nl <= kMaxLine) {
      *line = rest.substr(0, nl);
      start_ += nl + 1;
      return true;
    }
    // A line of exactly 65536 bytes still passes above; one byte more ends up here.
    if (rest.size() > kMaxLine) {
      eof_ = true;  // an over-long line ends the reading
      buf_.clear();
      start_ = 0;
      return false;
    }
    // Fill moves and may reallocate the buffer, so the last line is taken from it afresh.
    if (!Fill()) {
      // What is left after the last read is a line without "\n". After "a\nb\n" nothing is left,
      // so no empty line is added.
      if (start_ >= buf_.size()) return false;
      *line = std::string_view(buf_.data() + start_, buf_.size() - start_);
      start_ = buf_.size();
      return true;
    }
  }
}

Result<std::vector<DirEntry>> ReadDirSorted(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return ErrnoError("open", path, errno);
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and
    // fstatat below may have set it.
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (d == nullptr) break;
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    // Some file systems give no type. The link itself is examined, so a link to a directory counts
    // as no directory.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    out.push_back(DirEntry{std::move(name), is_dir});
  }
  if (errno != 0) return ErrnoError("readdir", path, errno);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Result<std::string> ReadBounded(const std::string& path, std::size_t max) {
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  std::string out;
  char buf[4096];
  while (out.size() < max) {
    ssize_t n = fd.Read(buf, std::min(sizeof(buf), max - out.size()));
    if (n < 0) return ErrnoError("read", path, errno);
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without notice, so a full buffer counts as cut: a 256-byte
    // target takes a second round with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= 64 * 1024) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace nodeprobe::osinfo
