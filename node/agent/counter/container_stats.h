#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/agent/counter/container_stat.h"

namespace agent::counter {

// One sample of a container through its root prefix P ("/" for the agent's own container,
// "/proc/<pid>/root" for another): P/proc/stat, the cpu, cpuacct, memory and blkio files under
// P/sys/fs/cgroup (version 1) and the network file "proc/<pid>/net/dev" joined to P. Fails with
// the open error of the first required file (proc/stat, the four memory files, meminfo, the
// network file); optional files that cannot be opened leave their fields 0.
[[nodiscard]] base::Result<ContainerStat> getContainerStats(const std::string& prefix,
                                                            const std::string& id,
                                                            const std::string& name,
                                                            int64_t restart_count, int32_t pid);

// The line readers of the sample. Each fails only with the open error.
// Lines of at least two fields: key = field 0, numbers = every further field.
base::Status populateFileKeyValue(
    const std::string& prefix, const std::string& path,
    const std::function<void(std::string_view, const std::vector<int64_t>&)>& f);
// P/sys/fs/cgroup/<controller>/<file>: one field gives key "" and its number, two fields key
// and number; other lines are ignored.
base::Status populateCgroupKeyValue(const std::string& prefix, const std::string& controller,
                                    const std::string& file,
                                    const std::function<void(std::string_view, int64_t)>& f);
// Every line with at least one field, as fields.
base::Status populateCgroupValues(
    const std::string& prefix, const std::string& controller, const std::string& file,
    const std::function<void(const std::vector<std::string_view>&)>& f);
base::Status populateFileValues(const std::string& prefix, const std::string& path,
                                const std::function<void(const std::vector<std::string_view>&)>& f);

// Sums of the "Read" and "Write" entries of the sample's blkio lists.
void sumIoServiceBytesRecursive(const ContainerStat& s, const std::function<void(int64_t)>& read,
                                const std::function<void(int64_t)>& write);
void sumIoServiceRecursive(const ContainerStat& s, const std::function<void(int64_t)>& read,
                           const std::function<void(int64_t)>& write);

}  // namespace agent::counter
