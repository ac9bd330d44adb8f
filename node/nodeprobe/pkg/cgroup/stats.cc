/*
 * Picks the version 1 or version 2 reader by cgroup mode and turns its outcome into a record, an
 * error or JSON. The entry points are layered: the JSON one calls the raw one, which resolves the
 * mode from the configuration and calls the dispatcher.
 */
#include "node/nodeprobe/pkg/cgroup/stats.h"

#include "node/nodeprobe/pkg/cgroup/mode.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::cgroup {

base::Result<model::ContainerStat> ReadContainerStats(const ReadContext& ctx,
                                                      const ContainerRef& c) {
  const std::string& mode = ctx.cgroup_version;
  if (ctx.debug) util::Infof("CgroupCheck", "mode=%v", mode);
  StatsRead read;
  if (mode == "hybrid" || mode == "legacy") {
    read = GetContainerStatsCgroupV1(ctx, c);
  } else if (mode == "unified") {
    read = GetContainerStatsCgroupV2(ctx, c);
  } else {
    return base::Error("cgroup mode not supported " + mode);
  }
  // A record filled only in part is dropped here; callers get just the failure.
  if (!read.status.ok()) return read.status.error();
  return std::move(read.stat);
}

base::Result<model::ContainerStat> GetContainerStatsExRaw(const std::string& host_prefix,
                                                                  const ContainerRef& c) {
  const auto conf = config::GetConfig();
  // The returned mode is used directly, so this read does not depend on the configuration being
  // fetched again after the callback stores it.
  const std::string mode = ResolveCgroupMode(
      conf->CgroupVersion, [](const std::string& m) { config::SetCgroupVersion(m); });
  return ReadContainerStats(ReadContext{host_prefix, conf->Debug, mode}, c);
}

base::Result<std::string> GetContainerStatsEx(const std::string& host_prefix,
                                                      const ContainerRef& c) {
  auto stat = GetContainerStatsExRaw(host_prefix, c);
  if (!stat.ok()) return stat.error();
  return model::ToJson(*stat);
}

}  // namespace nodeprobe::cgroup
