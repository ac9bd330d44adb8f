/*
 * Builds one container's stats record from cgroup v1 files by running the shared readers in a
 * fixed order: host CPU, container CPU, memory, block I/O and network. The first failure ends the
 * run, and its status is returned together with the figures gathered up to then.
 */
#include <string>

#include "node/nodeprobe/pkg/cgroup/host.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "node/nodeprobe/pkg/cgroup/stats_common.h"

namespace nodeprobe::cgroup {

namespace {

// Binds the container's cgroup path, so the readers name just a controller and a file. The lambdas
// hold references to ctx and c, which must outlive the result.
V1Files FilesOf(const ReadContext& ctx, const ContainerRef& c) {
  return {
      [&](std::string_view controller, std::string_view file, const KeyValueCallback& cb) {
        return PopulateCgroupKeyValue(ctx, controller, c.cgroups_path, file, cb);
      },
      [&](std::string_view controller, std::string_view file, const FieldsCallback& cb) {
        return PopulateCgroupValues(ctx, controller, c.cgroups_path, file, cb);
      },
  };
}

}  // namespace

StatsRead GetContainerStatsCgroupV1(const ReadContext& ctx, const ContainerRef& c) {
  StatsRead out{StartRecord(c.id, c.name, c.restart_count), {}};
  auto& s = out.stat;
  const V1Files files = FilesOf(ctx, c);
  out.status = ReadHostCpu(ctx, s.CPUStats);
  if (!out.status.ok()) return out;
  out.status = ReadCpuUsageV1(files, s.CPUStats);
  if (!out.status.ok()) return out;
  out.status = ReadMemoryV1(files, ctx, c.memory_limit, s.MemoryStats);
  if (!out.status.ok()) return out;
  out.status = ReadBlkioV1(files, "io_service_bytes", s.BlkioStats.IoServiceBytesRecursive);
  if (!out.status.ok()) return out;
  out.status = ReadBlkioV1(files, "io_serviced", s.BlkioStats.IoServicedRecursive);
  if (!out.status.ok()) return out;
  auto net = ReadContainerNetworkStats(ctx, c.pid);
  // Copied before the status is looked at, so whatever the network reader delivered is kept even
  // if it failed.
  s.NetworkStats = net.stats;
  out.status = net.status;
  return out;
}

}  // namespace nodeprobe::cgroup
