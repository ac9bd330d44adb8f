#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/model/container_stat.h"

namespace nodeprobe::cgroup {

// Pieces both version readers share.

// Sets the counter whose "memory.stat" key this is; version 2 also maps anon, file and
// file_mapped. Unknown keys are ignored.
void SetMemoryStat(model::MemoryStatsCounters& stats, std::string_view key, int64_t value, bool v2);

// "major:minor" split at ":"; false when it does not give two pieces.
bool ParseDevice(std::string_view device, int64_t& major, int64_t& minor);

// Marks the read of an optional file: one that cannot be opened leaves its figures as they are.
inline void OptionalFile(const base::Status&) {}

// Every line of one or two fields sets `out`, whatever its key (the one-number files).
KeyValueCallback Number(int64_t& out);
// The version 1 "cpu.stat" keys into the throttling figures, and "cpuacct.stat" into the usage.
KeyValueCallback Throttling(model::ThrottlingData& t);
KeyValueCallback CpuAcctUsage(model::CPUUsage& u);

// `system_cpu_usage` and `online_cpus` from the host's stat file. `online_cpus` counts the
// processors online on the host, as Docker reports it: no cgroup file holds that count.
[[nodiscard]] base::Status ReadHostCpu(const ReadContext& ctx, model::CPUStats& cpu);

// `limit`: the caller's memory limit, or the host's memory size when that is 0.
[[nodiscard]] base::Status ReadLimit(const ReadContext& ctx, int64_t memory_limit,
                                             int64_t& limit);

// One container's version 1 files, read as PopulateCgroupKeyValue and PopulateCgroupValues read
// them; nodeprobe and diagtool locate the files apart.
struct V1Files {
  std::function<base::Status(std::string_view controller, std::string_view file,
                             const KeyValueCallback& cb)>
      key_value;
  std::function<base::Status(std::string_view controller, std::string_view file,
                             const FieldsCallback& cb)>
      values;
};

// The rows of "blkio.<what>_recursive", else of "blkio.throttle.<what>_recursive", then always
// of "blkio.throttle.<what>"; fails when neither of the first two opens, or the last does not.
[[nodiscard]] base::Status ReadBlkioV1(const V1Files& files, std::string_view what,
                                       std::vector<model::BlkDeviceValue>& rows);

// Throttling from "cpu.stat" and usage from "cpuacct.stat" (in the cpu hierarchy, else in
// cpuacct's), the total as user plus system; leaves the host figures alone.
[[nodiscard]] base::Status ReadCpuUsageV1(const V1Files& files, model::CPUStats& cpu);

// The memory controller's figures, the limit as ReadLimit gives it; fails at the first file that
// cannot be opened.
[[nodiscard]] base::Status ReadMemoryV1(const V1Files& files, const ReadContext& ctx,
                                        int64_t memory_limit, model::MemoryStats& m);

// A record with the caller's name, id and restart count set.
model::ContainerStat StartRecord(std::string_view id, std::string_view name, int64_t restart_count);

}  // namespace nodeprobe::cgroup
