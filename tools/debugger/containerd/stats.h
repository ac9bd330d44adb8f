#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/model/container_stat.h"

namespace diagtool::containerd {

// The container directory below a controller's root for containerd's systemd-style cgroups path
// "<pod slice>:<prefix>:<id>": kubepods.slice[/kubepods-<qos>.slice]/<pod slice>/<prefix>-<id>.scope.
// A path without "slice" is returned unchanged; one of fewer than three pieces gives "".
std::string parseRealPath(std::string_view cgroups_path);
// The same directory without the scope: the pod's slice (the path unchanged without "slice").
std::string parseRealPathEx(std::string_view cgroups_path);

// <prefix>/sys/fs/cgroup/<controller>/<dir>/<file> with parseRealPath's directory, or with
// parseRealPathEx's when that file is not there; decided for each file anew.
std::string CgroupFile(std::string_view prefix, std::string_view controller,
                       std::string_view cgroups_path, std::string_view file);

// The line readers over one container's cgroup file; they fail only when it cannot be opened.
[[nodiscard]] base::Status populateCgroupKeyValue(std::string_view prefix,
                                                  std::string_view controller,
                                                  std::string_view cgroups_path,
                                                  std::string_view file,
                                                  const nodeprobe::cgroup::KeyValueCallback& fn);
[[nodiscard]] base::Status populateCgroupValues(std::string_view prefix,
                                                std::string_view controller,
                                                std::string_view cgroups_path,
                                                std::string_view file,
                                                const nodeprobe::cgroup::FieldsCallback& fn);

// One container's cgroup version 1 figures and its network counters under `prefix`; with
// `memory_limit` 0 the limit is the host's memory size. Fails at the first required file that
// cannot be opened, with the system's text naming the path.
[[nodiscard]] base::Result<nodeprobe::model::ContainerStat> GetContainerStatsExRaw(
    const std::string& prefix, const std::string& id, const std::string& name,
    const std::string& cgroups_path, int64_t restart_count, int64_t pid, int64_t memory_limit);

}  // namespace diagtool::containerd
