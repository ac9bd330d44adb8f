#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/tools/osinfo/mounted_disks.h"
#include "node/nodeprobe/tools/osinfo/node_disk_perf.h"
#include "node/nodeprobe/tools/osinfo/process_info.h"
#include "platform/http/message.h"

namespace nodeprobe::handler {

// The JSON array of the disks (null when empty), keys in field order.
[[nodiscard]] base::Result<std::string> EncodeNodeDiskPerfList(
    const std::vector<osinfo::NodeDiskPerf>& disks);
// The JSON array of the processes (null when empty); fails on a CPU share that is not finite.
[[nodiscard]] base::Result<std::string> EncodeProcessPerfList(
    const std::vector<osinfo::ProcessPerfInfo>& list);

// The disks answer: the mounted disks of the host with their I/O rates (ParseNativeDiskIO),
// non-finite figures replaced by 0. Fails when the mount table or the block-device statistics
// cannot be read. The process-wide mount-line cache and statfs runner are used.
[[nodiscard]] base::Result<std::string> GetDiskUsage(const osinfo::DiskUsageOptions& options);

// "/host/disks": 200 with the JSON of GetDiskUsage under the host prefix copied at the first
// request, or 500 with the error's text.
void GetHostDiskHandler(platform::http::Request& req, platform::http::Response& res);
// "/host/processes": 200 with the JSON of GetProcessPerfList, or 500 when it cannot be encoded.
void GetHostProcessHandler(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
