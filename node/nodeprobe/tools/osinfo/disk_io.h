#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/osinfo/host_log.h"
#include "node/nodeprobe/tools/osinfo/node_disk_perf.h"
#include "node/nodeprobe/tools/osinfo/rate_cache.h"

namespace nodeprobe::osinfo {

// The previous raw totals per device name, stored in the rate cache under the statistics path.
using DiskSample = std::map<std::string, NodeDiskIORaw>;

struct DiskIoOptions {
  std::string host_prefix;  // the statistics are <host_prefix>/proc/diskstats, concatenated
  std::string sys_block;    // read as given, without the host prefix
};

// Fills the read and write operation and byte rates, the busy share and the queue length of
// `disks` from the host's block-device statistics, against the sample that the previous call
// stored in `cache`, and stores this call's sample in its place. A disk whose device has a
// statistics line but no previous sample is left out (a rate needs two samples); one whose
// DeviceID matches no usable line is returned without rates, after the others. Several disks of
// one device all get its rates, in their given order. A zero interval or counters that went back
// give non-finite or negative rates, which the caller must expect.
// Fails, leaving the cache unchanged, only when the statistics file cannot be opened.
// Thread-safe when `log` is.
[[nodiscard]] base::Result<std::vector<NodeDiskPerf>> ParseNativeDiskIO(
    const std::vector<NodeDiskPerf>& disks, const DiskIoOptions& options, const Clock& clock,
    RateCache& cache, HostLog& log);

// The sector size of `device` from <sys_block>/<entry>/queue/hw_sector_size, the entry being the
// first in name order that is a prefix of the device name (sda for sda1); 512 when there is no
// such entry or its size cannot be read. Never fails.
// Thread-safe.
int64_t DiskSectorSizeBytes(std::string_view sys_block, std::string_view device);

// The host uptime in hundredths of a second from <host_prefix>/proc/uptime (350735.47 gives
// 35,073,547). Fails when the file cannot be opened; an empty file gives 0.
// Thread-safe.
[[nodiscard]] base::Result<int64_t> GetCpuGuestJiff(std::string_view host_prefix,
                                                            HostLog& log);

}  // namespace nodeprobe::osinfo
