#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "node/nodeprobe/pkg/model/container_stat.h"

namespace nodeprobe::docker {

// The cgroup path of a Docker container below a controller's root: for a systemd parent such as
// kubepods-burstable-pod1a2b.slice,
// kubepods.slice/kubepods-burstable.slice/<parent>/docker-<id>.scope; otherwise <parent>/<id>.
std::string GetRealCgroupParent(const std::string& parent, const std::string& id);

struct ContainerParams {
  std::string name;
  std::string cgroups_path;  // as GetRealCgroupParent gives it
  int64_t restart_count = 0;
  int64_t pid = 0;
  int64_t memory_limit = 0;
};

// The parameters from Docker's records of the container under <prefix>/var/lib/docker/containers,
// else from the Engine's inspect ("Cannot find container <id>" when that fails too); then `fn`.
// `id` must have passed the route's id checks.
[[nodiscard]] base::Status GetContainerParams(
    const std::string& prefix, const std::string& id,
    const std::function<base::Status(const ContainerParams&)>& fn);

// Statistics from the container's cgroup version 1 files, the path used as given.
[[nodiscard]] base::Result<model::ContainerStat> ReadCgroupStats(const std::string& prefix,
                                                                 const ContainerParams& p);

// The net/dev rule of the file route: lines of at least 13 fields whose first field carries ":"
// and is not "lo:" (so "eth0:100 ..." without a blank has its counters one place off).
void AddNetDevLine(const std::vector<std::string_view>& fields, model::NetworkStats& n);
// The rule of the API route: every line after the first two with each ":" made a blank.
model::NetworkStats ParseNetDevForApi(std::string_view text);

// The Engine's stats body with ", \"network_stats\":<n>, \"restart_count\" : <count> }" in place
// of its final "}" (trailing white space trimmed first). Fails when the body is no JSON object.
[[nodiscard]] base::Result<std::string> SpliceStats(std::string_view body,
                                                    const model::NetworkStats& n,
                                                    int64_t restart_count);

// The Engine's inspect object, passed through.
[[nodiscard]] base::Result<std::string> GetContainerInspect(const std::string& id);
// The cgroup route, else the Engine's stats with the network and restart figures spliced on.
[[nodiscard]] base::Result<std::string> GetContainerStats(const std::string& id);

}  // namespace nodeprobe::docker
