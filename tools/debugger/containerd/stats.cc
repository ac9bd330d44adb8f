/*
 * Builds one container's stat record from cgroup version 1 files and the host's proc files.
 * GetContainerStatsExRaw runs the readers in a fixed order, CPU, memory, block I/O, then network,
 * and a failed step skips those after it. The V1 readers ask for files by controller and file
 * name; FilesOf binds such requests to one prefix and cgroups path, and CgroupFile then picks the
 * container's scope or the pod's slice. No state is kept between calls.
 */
#include "tools/debugger/containerd/stats.h"

#include "common/util/stringutil/tokenizer.h"
#include "node/nodeprobe/pkg/cgroup/host.h"
#include "node/nodeprobe/pkg/cgroup/stats_common.h"

namespace diagtool::containerd {
namespace {

namespace cg = nodeprobe::cgroup;
namespace model = nodeprobe::model;
using base::Status;

// Empty parts add nothing and a run of slashes shrinks to one, so a part may begin or end with a
// slash: "cpu" and "/kubepods/burstable" join as "cpu/kubepods/burstable".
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

// The lambdas copy the views, not the text behind them, so the strings under `prefix` and
// `cgroups_path` must outlive the returned V1Files. GetContainerStatsExRaw meets this with strings
// its own caller holds.
cg::V1Files FilesOf(std::string_view prefix, std::string_view cgroups_path) {
  return {
      [=](std::string_view controller, std::string_view file, const cg::KeyValueCallback& cb) {
        return populateCgroupKeyValue(prefix, controller, cgroups_path, file, cb);
      },
      [=](std::string_view controller, std::string_view file, const cg::FieldsCallback& cb) {
        return populateCgroupValues(prefix, controller, cgroups_path, file, cb);
      },
  };
}

// The host's usage only: the processor count comes from the container's optional shares file.
Status ReadCpu(const cg::ReadContext& ctx, const cg::V1Files& files, model::CPUStats& cpu) {
  auto system = cg::ReadSystemCPUUsage(ctx);
  if (!system.ok()) return system.error();
  cpu.SystemCPUUsage = system->usage;
  Status s = cg::ReadCpuUsageV1(files, cpu);
  if (!s.ok()) return s;
  // The status ends here instead of in the result: a container without this file still succeeds,
  // and OnlineCpus keeps the value it had.
  cg::OptionalFile(files.key_value("cpu", "cpuacct.shares", cg::Number(cpu.OnlineCpus)));
  return base::Ok();
}

}  // namespace

std::string parseRealPath(std::string_view p) {
  if (p.find("slice") == std::string_view::npos) return std::string(p);
  const auto pieces = common::util::stringutil::Tokenizer(p, ":");
  if (pieces.size() < 3) return {};
  // "kubepods-pod7.slice:cri-containerd:ee" gives the scope "cri-containerd-ee.scope"; pieces
  // after the third are ignored.
  const std::string scope = pieces[1] + "-" + pieces[2] + ".scope";
  return QosSlices(p) + "/" + pieces[0] + "/" + scope;
}

std::string parseRealPathEx(std::string_view p) {
  if (p.find("slice") == std::string_view::npos) return std::string(p);
  const auto pieces = common::util::stringutil::Tokenizer(p, ":");
  // Three pieces are required although one is used, so this function and parseRealPath turn down
  // the same paths.
  if (pieces.size() < 3) return {};
  return QosSlices(p) + "/" + pieces[0];
}

std::string CgroupFile(std::string_view prefix, std::string_view controller,
                       std::string_view cgroups_path, std::string_view file) {
  const std::string direct =
      JoinClean({prefix, "/sys/fs/cgroup", controller, parseRealPath(cgroups_path), file});
  // The test is on the file, not its directory, so a scope that lacks one file takes just that one
  // from the pod's slice. The fallback path is not tested: if it is missing too, the reader's open
  // fails and names it.
  if (cg::Exists(direct)) return direct;
  return JoinClean({prefix, "/sys/fs/cgroup", controller, parseRealPathEx(cgroups_path), file});
}

Status populateCgroupKeyValue(std::string_view prefix, std::string_view controller,
                              std::string_view cgroups_path, std::string_view file,
                              const cg::KeyValueCallback& fn) {
  return cg::IterateLineFields(CgroupFile(prefix, controller, cgroups_path, file),
                               [&](const cg::Fields& f) {
                                 // A line holding just "900" arrives as ("", 900) and "nr_periods
                                 // 4" as ("nr_periods", 4). Lines with other field counts are
                                 // skipped.
                                 if (f.size() == 1) fn("", cg::ParseNumber(f[0]));
                                 if (f.size() == 2) fn(f[0], cg::ParseNumber(f[1]));
                               });
}

Status populateCgroupValues(std::string_view prefix, std::string_view controller,
                            std::string_view cgroups_path, std::string_view file,
                            const cg::FieldsCallback& fn) {
  return cg::IterateLineFields(CgroupFile(prefix, controller, cgroups_path, file),
                               [&](const cg::Fields& f) {
                                 // Blank lines are dropped, so `fn` can rely on at least one
                                 // field. The whole line is passed on because entries such as "8:0
                                 // Read 10" have three.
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
  const cg::V1Files files = FilesOf(prefix, cgroups_path);
  Status st = ReadCpu(ctx, files, s.CPUStats);
  if (st.ok()) st = cg::ReadMemoryV1(files, ctx, memory_limit, s.MemoryStats);
  if (st.ok()) {
    st = cg::ReadBlkioV1(files, "io_service_bytes", s.BlkioStats.IoServiceBytesRecursive);
  }
  if (st.ok()) st = cg::ReadBlkioV1(files, "io_serviced", s.BlkioStats.IoServicedRecursive);
  if (st.ok()) {
    auto net = cg::ReadContainerNetworkStats(ctx, pid);
    // Stored before the status is looked at; a failure does no harm because the error is then
    // returned without the record.
    s.NetworkStats = net.stats;
    st = net.status;
  }
  if (!st.ok()) return st.error();
  return s;
}

}  // namespace diagtool::containerd
