#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "node/agent/osinfo/disk.h"
#include "node/agent/osinfo/host.h"

namespace agent::osinfo {

// The kernel counts /proc/diskstats sectors in 512-byte units whatever the device's own sector.
inline constexpr int64_t kDiskstatsSectorBytes = 512;

// The up time in hundredths of a second from <root>/proc/uptime ("12345.67" gives 1234567); 0
// when it cannot be read.
int64_t GetCpuGuestJiff(const Host& host);

// Matches each mount to its /proc/diskstats line by major:minor, else by "/dev/<name>", and
// gives it the rates since the previous reading. Mounts of a device seen for the first time are
// left out (a rate needs two readings); mounts that match no line follow without rates. This
// reading replaces the previous one. Fails, keeping the previous reading, when the statistics
// cannot be read.
[[nodiscard]] base::Result<std::vector<DiskPerf>> ParseNativeDiskIO(Host& host,
                                                                    std::vector<DiskPerf> mounts);

}  // namespace agent::osinfo
