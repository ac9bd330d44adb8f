#include "node/nodeprobe/pkg/cgroup/mode.h"

#include <sys/stat.h>

#include <cerrno>

#include "node/nodeprobe/pkg/cgroup/reader.h"

namespace nodeprobe::cgroup {

namespace {

// The file-system type follows the "-" that ends the optional fields of a mountinfo line.
std::string_view FsType(const Fields& f) {
  for (size_t i = 6; i + 1 < f.size(); ++i) {
    if (f[i] == "-") return f[i + 1];
  }
  return {};
}

}  // namespace

std::string GetMode(const std::string& mountinfo, const std::string& unified) {
  std::string mode;
  auto status = IterateLineFields(mountinfo, [&](const Fields& f) {
    if (f.size() < 8 || f[4] != "/sys/fs/cgroup") return;
    if (FsType(f) == "cgroup2") {
      mode = "unified";
      return;
    }
    struct stat st {};
    mode = ::stat(unified.c_str(), &st) != 0 && errno == ENOENT ? "legacy" : "hybrid";
  });
  if (!status.ok()) return {};
  return mode;
}

}  // namespace nodeprobe::cgroup
