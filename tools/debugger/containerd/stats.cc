#include "tools/debugger/containerd/stats.h"

#include <sys/stat.h>

#include <vector>

#include "common/util/stringutil/tokenizer.h"
#include "node/nodeprobe/pkg/cgroup/host.h"
#include "node/nodeprobe/pkg/cgroup/stats_common.h"

namespace diagtool::containerd {
namespace {

namespace cg = nodeprobe::cgroup;
namespace model = nodeprobe::model;
using base::Status;

std::string JoinClean(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += p;
  }
  std::string clean;
  for (char c : out) {
    if (c == '/' && !clean.empty() && clean.back() == '/') continue;
    clean += c;
  }
  return clean;
}

// The slices above the pod's: the root slice and, for burstable and best-effort pods, theirs.
std::string QosSlices(std::string_view p) {
  if (p.find("besteffort") != std::string_view::npos) {
    return "kubepods.slice/kubepods-besteffort.slice";
  }
  if (p.find("burstable") != std::string_view::npos) {
    return "kubepods.slice/kubepods-burstable.slice";
  }
  return "kubepods.slice";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Rows of "8:0 Read 4096"; the closing "Total <n>" line and other shapes are skipped.
cg::FieldsCallback BlkioRows(std::vector<model::BlkDeviceValue>& rows) {
  return [&rows](const cg::Fields& f) {
    if (f.size() != 3) return;
    model::BlkDeviceValue row;
    if (!cg::ParseDevice(f[0], row.Major, row.Minor)) row.Major = row.Minor = 0;
    row.Op = std::string(f[1]);
    row.Value = cg::ParseNumber(f[2]);
    rows.push_back(std::move(row));
  };
}

Status ReadBlkio(std::string_view prefix, std::string_view path, const std::string& what,
                 std::vector<model::BlkDeviceValue>& rows) {
  Status s = populateCgroupValues(prefix, "blkio", path, "blkio." + what + "_recursive",
                                  BlkioRows(rows));
  if (!s.ok()) {
    s = populateCgroupValues(prefix, "blkio", path, "blkio.throttle." + what + "_recursive",
                             BlkioRows(rows));
    if (!s.ok()) return s;
  }
  return populateCgroupValues(prefix, "blkio", path, "blkio.throttle." + what, BlkioRows(rows));
}

Status ReadCpu(std::string_view prefix, const cg::ReadContext& ctx, std::string_view path,
               model::CPUStats& cpu) {
  auto system = cg::ReadSystemCPUUsage(ctx);
  if (!system.ok()) return system.error();
  cpu.SystemCPUUsage = system->usage;
  Status s = populateCgroupKeyValue(prefix, "cpu", path, "cpu.stat",
                                    cg::Throttling(cpu.ThrottlingData));
  if (!s.ok()) return s;
  auto& u = cpu.CPUUsage;
  const cg::KeyValueCallback usage = cg::CpuAcctUsage(u);
  s = populateCgroupKeyValue(prefix, "cpu", path, "cpuacct.stat", usage);
  // Hosts that mount cpuacct apart from cpu keep the file in its own hierarchy.
  if (!s.ok() && populateCgroupKeyValue(prefix, "cpuacct", path, "cpuacct.stat", usage).ok()) {
    s = base::Ok();
  }
  if (!s.ok()) return s;
  cg::OptionalFile(
      populateCgroupKeyValue(prefix, "cpu", path, "cpuacct.shares", cg::Number(cpu.OnlineCpus)));
  u.TotalUsage = u.UsageInKernelmode + u.UsageInUsermode;
  return base::Ok();
}

Status ReadMemory(std::string_view prefix, const cg::ReadContext& ctx, std::string_view path,
                  int64_t memory_limit, model::MemoryStats& m) {
  Status s = populateCgroupKeyValue(prefix, "memory", path, "memory.max_usage_in_bytes",
                                    cg::Number(m.MaxUsage));
  if (!s.ok()) return s;
  s = populateCgroupKeyValue(prefix, "memory", path, "memory.usage_in_bytes", cg::Number(m.Usage));
  if (!s.ok()) return s;
  s = populateCgroupKeyValue(prefix, "memory", path, "memory.failcnt", cg::Number(m.FailCnt));
  if (!s.ok()) return s;
  s = cg::ReadLimit(ctx, memory_limit, m.Limit);
  if (!s.ok()) return s;
  return populateCgroupKeyValue(
      prefix, "memory", path, "memory.stat",
      [&](std::string_view k, int64_t v) { cg::SetMemoryStat(m.Stats, k, v, false); });
}

}  // namespace

std::string parseRealPath(std::string_view p) {
  if (p.find("slice") == std::string_view::npos) return std::string(p);
  const auto pieces = common::util::stringutil::Tokenizer(p, ":");
  if (pieces.size() < 3) return {};
  const std::string scope = pieces[1] + "-" + pieces[2] + ".scope";
  return QosSlices(p) + "/" + pieces[0] + "/" + scope;
}

std::string parseRealPathEx(std::string_view p) {
  if (p.find("slice") == std::string_view::npos) return std::string(p);
  const auto pieces = common::util::stringutil::Tokenizer(p, ":");
  if (pieces.size() < 3) return {};
  return QosSlices(p) + "/" + pieces[0];
}

std::string CgroupFile(std::string_view prefix, std::string_view controller,
                       std::string_view cgroups_path, std::string_view file) {
  const std::string direct =
      JoinClean({prefix, "/sys/fs/cgroup", controller, parseRealPath(cgroups_path), file});
  if (Exists(direct)) return direct;
  return JoinClean({prefix, "/sys/fs/cgroup", controller, parseRealPathEx(cgroups_path), file});
}

Status populateCgroupKeyValue(std::string_view prefix, std::string_view controller,
                              std::string_view cgroups_path, std::string_view file,
                              const cg::KeyValueCallback& fn) {
  return cg::IterateLineFields(CgroupFile(prefix, controller, cgroups_path, file),
                               [&](const cg::Fields& f) {
                                 if (f.size() == 1) fn("", cg::ParseNumber(f[0]));
                                 if (f.size() == 2) fn(f[0], cg::ParseNumber(f[1]));
                               });
}

Status populateCgroupValues(std::string_view prefix, std::string_view controller,
                            std::string_view cgroups_path, std::string_view file,
                            const cg::FieldsCallback& fn) {
  return cg::IterateLineFields(CgroupFile(prefix, controller, cgroups_path, file),
                               [&](const cg::Fields& f) {
                                 if (!f.empty()) fn(f);
                               });
}

base::Result<model::ContainerStat> GetContainerStatsExRaw(const std::string& prefix,
                                                          const std::string& id,
                                                          const std::string& name,
                                                          const std::string& cgroups_path,
                                                          int64_t restart_count, int64_t pid,
                                                          int64_t memory_limit) {
  const cg::ReadContext ctx{prefix};
  model::ContainerStat s = cg::StartRecord(id, name, restart_count);
  Status st = ReadCpu(prefix, ctx, cgroups_path, s.CPUStats);
  if (st.ok()) st = ReadMemory(prefix, ctx, cgroups_path, memory_limit, s.MemoryStats);
  if (st.ok()) {
    st = ReadBlkio(prefix, cgroups_path, "io_service_bytes", s.BlkioStats.IoServiceBytesRecursive);
  }
  if (st.ok()) {
    st = ReadBlkio(prefix, cgroups_path, "io_serviced", s.BlkioStats.IoServicedRecursive);
  }
  if (st.ok()) {
    auto net = cg::ReadContainerNetworkStats(ctx, pid);
    s.NetworkStats = net.stats;
    st = net.status;
  }
  if (!st.ok()) return st.error();
  return s;
}

}  // namespace diagtool::containerd
