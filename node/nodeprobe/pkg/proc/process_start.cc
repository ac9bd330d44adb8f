#include "node/nodeprobe/pkg/proc/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "node/tools/util/path_util.h"

namespace nodeprobe::proc {

std::optional<uint64_t> StartTimeOfStat(std::string_view stat) {
  // The command name may hold blanks and parentheses; the fields after it start at the last ")".
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr int kFieldsAfterName = 20;  // state (field 3) up to starttime (field 22)
  for (int field = 1;; ++field) {
    const size_t begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    if (field == kFieldsAfterName) {
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
      if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
}

std::optional<uint64_t> ProcessStartTime(const std::string& host_prefix, int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path =
      tools::util::JoinPath({host_prefix, "proc", std::to_string(pid), "stat"});
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[4096];
  size_t used = 0;
  for (ssize_t got; used < sizeof buf && (got = read(fd, buf + used, sizeof buf - used)) > 0;) {
    used += static_cast<size_t>(got);
  }
  close(fd);
  return StartTimeOfStat(std::string_view(buf, used));
}

}  // namespace nodeprobe::proc
