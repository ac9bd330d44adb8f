#include <string>

#include "node/nodeprobe/pkg/cgroup/host.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "node/nodeprobe/pkg/cgroup/stats_common.h"

namespace nodeprobe::cgroup {

namespace {

using base::Status;
using model::BlkDeviceValue;

// Rows of "8:0 Read 4096"; the closing "Total <n>" line and other shapes are skipped.
FieldsCallback BlkioRows(std::vector<BlkDeviceValue>& rows) {
  return [&rows](const Fields& f) {
    if (f.size() != 3) return;
    BlkDeviceValue row;
    if (!ParseDevice(f[0], row.Major, row.Minor)) row.Major = row.Minor = 0;
    row.Op = std::string(f[1]);
    row.Value = ParseNumber(f[2]);
    rows.push_back(std::move(row));
  };
}

// The recursive file, else the throttle recursive one, then always the throttle file.
Status ReadBlkio(const ReadContext& ctx, const std::string& path, std::string_view what,
                 std::vector<BlkDeviceValue>& rows) {
  const std::string recursive = "blkio." + std::string(what) + "_recursive";
  Status s = PopulateCgroupValues(ctx, "blkio", path, recursive, BlkioRows(rows));
  if (!s.ok()) {
    s = PopulateCgroupValues(ctx, "blkio", path,
                             "blkio.throttle." + std::string(what) + "_recursive", BlkioRows(rows));
    if (!s.ok()) return s;
  }
  return PopulateCgroupValues(ctx, "blkio", path, "blkio.throttle." + std::string(what),
                              BlkioRows(rows));
}

Status ReadCpu(const ReadContext& ctx, const ContainerRef& c, model::CPUStats& cpu) {
  Status s = ReadHostCpu(ctx, cpu);
  if (!s.ok()) return s;
  s = PopulateCgroupKeyValue(ctx, "cpu", c.cgroups_path, "cpu.stat",
                             Throttling(cpu.ThrottlingData));
  if (!s.ok()) return s;
  auto& u = cpu.CPUUsage;
  const KeyValueCallback usage = CpuAcctUsage(u);
  s = PopulateCgroupKeyValue(ctx, "cpu", c.cgroups_path, "cpuacct.stat", usage);
  // Hosts that mount cpuacct apart from cpu keep the file in its own hierarchy.
  if (!s.ok() &&
      PopulateCgroupKeyValue(ctx, "cpuacct", c.cgroups_path, "cpuacct.stat", usage).ok()) {
    s = base::Ok();
  }
  if (!s.ok()) return s;
  u.TotalUsage = u.UsageInUsermode + u.UsageInKernelmode;
  return base::Ok();
}

Status ReadMemory(const ReadContext& ctx, const ContainerRef& c, model::MemoryStats& m) {
  Status s = PopulateCgroupKeyValue(ctx, "memory", c.cgroups_path, "memory.max_usage_in_bytes",
                                    Number(m.MaxUsage));
  if (!s.ok()) return s;
  s = PopulateCgroupKeyValue(ctx, "memory", c.cgroups_path, "memory.usage_in_bytes",
                             Number(m.Usage));
  if (!s.ok()) return s;
  s = PopulateCgroupKeyValue(ctx, "memory", c.cgroups_path, "memory.failcnt", Number(m.FailCnt));
  if (!s.ok()) return s;
  s = ReadLimit(ctx, c.memory_limit, m.Limit);
  if (!s.ok()) return s;
  return PopulateCgroupKeyValue(
      ctx, "memory", c.cgroups_path, "memory.stat",
      [&](std::string_view k, int64_t v) { SetMemoryStat(m.Stats, k, v, false); });
}

}  // namespace

StatsRead GetContainerStatsCgroupV1(const ReadContext& ctx, const ContainerRef& c) {
  StatsRead out{StartRecord(c.id, c.name, c.restart_count), {}};
  auto& s = out.stat;
  out.status = ReadCpu(ctx, c, s.CPUStats);
  if (!out.status.ok()) return out;
  out.status = ReadMemory(ctx, c, s.MemoryStats);
  if (!out.status.ok()) return out;
  out.status =
      ReadBlkio(ctx, c.cgroups_path, "io_service_bytes", s.BlkioStats.IoServiceBytesRecursive);
  if (!out.status.ok()) return out;
  out.status = ReadBlkio(ctx, c.cgroups_path, "io_serviced", s.BlkioStats.IoServicedRecursive);
  if (!out.status.ok()) return out;
  auto net = ReadContainerNetworkStats(ctx, c.pid);
  s.NetworkStats = net.stats;
  out.status = net.status;
  return out;
}

}  // namespace nodeprobe::cgroup
