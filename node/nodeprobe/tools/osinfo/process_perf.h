#pragma once

#include <string>
#include <vector>

#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/osinfo/host_log.h"
#include "node/nodeprobe/tools/osinfo/process_info.h"
#include "node/nodeprobe/tools/osinfo/process_sample.h"
#include "node/nodeprobe/tools/osinfo/rate_cache.h"

namespace nodeprobe::osinfo {

// The rate-cache key of the latest process sample (a map key; no file is written).
inline constexpr char kProcessSampleKey[] = "/tmp/quorix_agent_wps";

// The watched system processes with their CPU share since the sample that the previous call
// (by any caller) stored in `cache`; this call's sample replaces it. When no process is common
// to both samples (the first call, or only new processes) it sleeps one second on `clock` and
// compares with a further sample, which is not stored. With `options.collect_fd` the entries
// also get their listening sockets, descriptor count and log files. Empty when no sample can be
// taken (the host uptime is unreadable).
// Thread-safe when `log` is; overlapping calls each store their own sample, the later wins.
std::vector<ProcessPerfInfo> GetProcessPerfList(const ProcessFactsOptions& options,
                                                const SystemFacts& system, const Clock& clock,
                                                RateCache& cache, HostLog& log);

}  // namespace nodeprobe::osinfo
