#include "node/agent/counter/file_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/format/strconv.h"

namespace agent::counter {

namespace {

// Kernel files of a container are a few KiB; the cap keeps a strange file from filling memory.
constexpr size_t kMaxFileBytes = 4u << 20;

// Fills `buf` with the file's bytes; reading stops quietly on a read error or at the cap.
void ReadAll(int fd, std::string& buf) {
  buf.resize(std::max<size_t>(buf.capacity(), 8192));
  size_t used = 0;
  for (;;) {
    if (used == buf.size()) {
      if (buf.size() >= kMaxFileBytes) break;
      buf.resize(std::min(buf.size() * 2, kMaxFileBytes));
    }
    const ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  buf.resize(used);
}

}  // namespace

base::Status ForEachLine(const std::string& path,
                         const std::function<void(std::string_view)>& f) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error(PathError("open", path, errno));
  // One buffer per thread: the scheduler reads hundreds of files a pass.
  thread_local std::string buf;
  ReadAll(fd, buf);
  ::close(fd);
  const std::string_view all(buf);
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string_view::npos) nl = all.size();
    if (nl - at > kMaxLineBytes) break;
    std::string_view line = all.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    at = nl + 1;
  }
  return base::Ok();
}

int64_t ParseNumber(std::string_view text) {
  return platform::format::ParseInt(text, 64).value_or(0);
}

std::string JoinUnder(std::string_view prefix, std::string_view path) {
  if (prefix.empty()) return std::string(path);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(prefix);
  if (out.back() != '/') out += '/';
  out += path;
  return out;
}

std::string PathError(std::string_view op, std::string_view path, int err) {
  char buf[256];
  std::string reason = ::strerror_r(err, buf, sizeof(buf));
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string out(op);
  out += ' ';
  out += path;
  out += ": ";
  out += reason;
  return out;
}

}  // namespace agent::counter
