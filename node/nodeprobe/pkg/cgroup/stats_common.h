#pragma once

#include <string_view>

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

// A record with the caller's name, id and restart count set.
model::ContainerStat StartRecord(std::string_view id, std::string_view name, int64_t restart_count);

}  // namespace nodeprobe::cgroup
