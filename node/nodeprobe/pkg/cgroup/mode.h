#pragma once

#include <string>

namespace nodeprobe::cgroup {

// Detects the cgroup mode of the probe's own mount namespace from the mount of /sys/fs/cgroup
// in `mountinfo`: "unified" when its file-system type is cgroup2, else "legacy" when `unified`
// does not exist and "hybrid" when it does (or cannot be looked up). A later mount of
// /sys/fs/cgroup overrides an earlier one; no such mount, or an unreadable file, gives "".
std::string GetMode(const std::string& mountinfo = "/proc/1/mountinfo",
                    const std::string& unified = "/sys/fs/cgroup/unified");

// The mode for one read: `configured` when set, else GetMode()'s result, which `store` then
// records (even when empty) so that the next read takes it.
template <typename Store>
std::string ResolveCgroupMode(const std::string& configured, Store&& store) {
  if (!configured.empty()) return configured;
  std::string mode = GetMode();
  store(mode);
  return mode;
}

}  // namespace nodeprobe::cgroup
