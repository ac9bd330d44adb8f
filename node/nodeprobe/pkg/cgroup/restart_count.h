#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/kube/objects.h"

namespace nodeprobe::cgroup {

// The runtime id in a pod's container status: the text between the first "//" and the next
// "//" (or the end), which drops a scheme such as "containerd://"; a text without "//" whole.
std::string StatusContainerId(std::string_view container_id);

// Lists the pods of this node.
using PodLister = std::function<base::Result<std::vector<platform::kube::Pod>>()>;
// Unix seconds.
using SecondsClock = std::function<int64_t()>;

// The pods of all namespaces on the node named by NODE_NAME, through the shared Kubernetes
// client.
[[nodiscard]] base::Result<std::vector<platform::kube::Pod>> ListNodePods();

struct RestartInfo {
  int64_t restart_count = 0;
  std::string name;
};

// Restart counts and names of the node's containers from their pods' container statuses,
// refreshed at most once a minute while the asked id is known, and at every call for an
// unknown id. Entries are replaced by each refresh and never removed. One refresh runs at a
// time; callers whose answer is cached are not held up by it, and no lock is held while the
// pods are listed.
// Thread-safe.
class RestartCountCache {
 public:
  RestartCountCache(PodLister lister, SecondsClock clock);

  // Fails with the lister's error, or "container <id> not found" after a refresh.
  [[nodiscard]] base::Result<RestartInfo> Get(const std::string& id);

 private:
  std::optional<RestartInfo> Fresh(const std::string& id, int64_t now) const;
  base::Result<RestartInfo> Lookup(const std::string& id) const;
  base::Result<std::vector<platform::kube::Pod>> List() const;

  PodLister lister_;
  SecondsClock clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, RestartInfo> entries_;  // guarded by mu_
  int64_t last_update_ = 0;                     // guarded by mu_
  std::mutex refresh_mu_;
  std::condition_variable refresh_done_;
  bool refreshing_ = false;                  // guarded by refresh_mu_
  uint64_t refreshes_ = 0;                   // guarded by refresh_mu_; counts finished refreshes
  std::optional<base::Error> last_failure_;  // guarded by refresh_mu_; of the last refresh
};

// The process-wide cache over ListNodePods and the system clock.
[[nodiscard]] base::Result<RestartInfo> GetContainerRestartCount(const std::string& id);

}  // namespace nodeprobe::cgroup
