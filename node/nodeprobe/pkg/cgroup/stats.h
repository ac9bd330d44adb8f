#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/model/container_stat.h"

namespace nodeprobe::cgroup {

// The container a statistics read is for, as its runtime adapter knows it.
struct ContainerRef {
  std::string id;
  std::string name;
  // The cgroups path as the runtime reports it (cgroupfs or systemd form).
  std::string cgroups_path;
  int64_t restart_count = 0;
  // The container's PID on the host, for its network counters.
  int64_t pid = 0;
  // Bytes; 0 takes the host's memory size.
  int64_t memory_limit = 0;
};

// A record filled up to the first required file that could not be read, and that failure.
struct StatsRead {
  model::ContainerStat stat;
  base::Status status;
};

// The cgroup version 1 reader: cpu, cpuacct, memory and blkio controllers plus the host figures.
StatsRead GetContainerStatsCgroupV1(const ReadContext& ctx, const ContainerRef& c);
// The unified (version 2) reader, pressure totals of the container and its pod included.
StatsRead GetContainerStatsCgroupV2(const ReadContext& ctx, const ContainerRef& c);

// The pressure totals of the container's directory (pod false) or its pod's (pod true); none
// when no pressure file gave a total.
std::optional<model::PressureStats> ReadCgroupPressure(const ReadContext& ctx,
                                                       std::string_view cgroups_path, bool pod);
// Stores the total of one "some"/"full" line into `values`; false when the line has none.
bool ParsePSILine(const Fields& fields, model::PressureValues& values);

// Runs the reader of the context's cgroup mode: "hybrid" and "legacy" read version 1,
// "unified" version 2; any other mode (the empty one included) fails with
// "cgroup mode not supported <mode>".
[[nodiscard]] base::Result<model::ContainerStat> ReadContainerStats(const ReadContext& ctx,
                                                                    const ContainerRef& c);
// ReadContainerStats with the live configuration's debug switch and cgroup mode (the configured
// `cgroup_version`, else the detected one, which is recorded in the configuration).
[[nodiscard]] base::Result<model::ContainerStat> GetContainerStatsExRaw(
    const std::string& host_prefix, const ContainerRef& c);
// The JSON text of GetContainerStatsExRaw's record; only the error when any step failed.
[[nodiscard]] base::Result<std::string> GetContainerStatsEx(const std::string& host_prefix,
                                                                    const ContainerRef& c);

}  // namespace nodeprobe::cgroup
