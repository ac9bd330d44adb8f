#pragma once

#include <cstdint>

#include "base/result.h"
#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/model/container_stat.h"

namespace nodeprobe::cgroup {

struct SystemCpu {
  // Sum of the first eight figures of the machine-wide "cpu" line, in 1/100 s.
  int64_t usage = 0;
  // Number of per-processor "cpuN" lines: the processors online on the host.
  int64_t online_cpus = 0;
};

// Reads <host prefix>/proc/stat. Without a machine-wide line the usage is 0 and no error; a
// read error before that line gives zeros and the error.
[[nodiscard]] base::Result<SystemCpu> ReadSystemCPUUsage(const ReadContext& ctx);

struct NetworkRead {
  model::NetworkStats stats;
  base::Status status;
};

// Sums the counters of every interface but "lo" in <host prefix>/proc/<pid>/net/dev. A read
// error ends the reading and comes back with the sums gathered so far.
NetworkRead ReadContainerNetworkStats(const ReadContext& ctx, int64_t pid);

// The host's memory size in bytes from the "MemTotal:" line of <host prefix>/proc/meminfo, with
// the unit's factor ("kB" is 1024, as the kernel means it; no unit counts bytes); 0 without
// such a line.
[[nodiscard]] base::Result<int64_t> ReadMemTotal(const ReadContext& ctx);

}  // namespace nodeprobe::cgroup
