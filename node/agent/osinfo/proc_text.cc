/*
 * Reads a text file whole into a string, then offers the steps to walk its lines, split them into
 * fields and turn fields into numbers; lines and fields are views, so the text is not copied
 * again.
 */
#include "node/agent/osinfo/proc_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

namespace agent::osinfo {

std::optional<std::string> ReadText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  size_t len = 0;
  out.resize(8192);
  while (len < kMaxFile) {
    // The size is not asked for in advance; the buffer doubles from 8192 bytes whenever less than
    // 4096 are free, up to kMaxFile.
    if (out.size() - len < 4096) out.resize(std::min(out.size() * 2, kMaxFile));
    const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(len);
  return out;
}

bool Lines::Next(std::string_view& line) {
  if (rest_.empty()) return false;
  const size_t nl = rest_.find('\n');
  const size_t len = nl == std::string_view::npos ? rest_.size() : nl;
  if (len > kMaxLine) {
    // Dropping the rest makes later calls return false too.
    rest_ = {};
    return false;
  }
  line = rest_.substr(0, len);
  rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
  return true;
}

void SplitFields(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
}

int64_t ParseNumber(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  // std::from_chars takes a minus but no plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so 12kB counts as 0. An overflowing number still passes,
  // since from_chars then stops after its last digit, and is clamped below.
  if (end != text.data() + text.size() || text.empty()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

}  // namespace agent::osinfo
