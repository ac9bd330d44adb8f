#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/osinfo/disk_io.h"
#include "node/nodeprobe/tools/osinfo/host_log.h"
#include "node/nodeprobe/tools/osinfo/key_value.h"
#include "node/nodeprobe/tools/osinfo/process_info.h"
#include "node/nodeprobe/tools/osinfo/process_sample.h"

// The host facts as the running probe asks for them: with the settings in force at each call
// (GetConfig), the system clock, the process-wide rate cache and the process logger.
namespace nodeprobe::osinfo {

// The process logger (and the debug file log) behind the HostLog interface. Thread-safe.
HostLog& ProcessLog();

DiskIoOptions DiskIoOptionsFrom(const config::Config& conf);
ProcessFactsOptions ProcessFactsOptionsFrom(const config::Config& conf);

// As the functions of the same names with explicit settings; see disk_io.h, process_perf.h,
// child_pids.h and key_value.h. All thread-safe.
[[nodiscard]] base::Result<std::vector<NodeDiskPerf>> ParseNativeDiskIO(
    const std::vector<NodeDiskPerf>& disks);
std::vector<ProcessPerfInfo> GetProcessPerfList();
[[nodiscard]] base::Result<std::vector<int64_t>> FindChildPIDs(int64_t pid);
void ParseKeyValue(std::string_view pid, std::string_view file, const KeyValueCallback& cb);

}  // namespace nodeprobe::osinfo
