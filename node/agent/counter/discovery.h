#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "node/agent/counter/container_info.h"
#include "node/agent/counter/context.h"
#include "node/agent/counter/pod_view.h"

namespace agent::counter {

// Lists the pods that match a field selector, all namespaces.
using PodLister =
    std::function<base::Result<std::vector<PodView>>(const std::string& field_selector)>;

// The agent's own object id and node name, as the configuration holds them now.
struct NodeIdentity {
  int32_t oid = 0;
  std::string onode;
};

// One discovery pass: the node's pods through the Kubernetes API, one FGContainerInfo per
// container status (completed from the pod's spec), the namespaces and containers
// announced to the context's observers (and nodeNamespace set), then the processes of the
// agent's process namespace with parent id 0 matched to the records by the container id at the
// end of the first line of their cgroup file. A process that vanishes or cannot be read during
// the scan is skipped.
// Runs on the scheduler task. Writes require external synchronization.
class Discovery {
 public:
  // Unset functions take the process's own: getpid, NodeNameFromEnvironment, identity 0 and "".
  struct Options {
    // The file-system root under which "/proc" is read; "/" in production.
    std::string root = "/";
    std::function<int32_t()> self_pid;
    // The node's name, read at every pass; nullopt when unknown.
    std::function<std::optional<std::string>()> node_name;
    std::function<std::chrono::system_clock::time_point()> wall_now =
        std::chrono::system_clock::now;
    std::function<NodeIdentity()> identity;
  };

  Discovery(Context& context, PodLister lister, Options options);

  // The records of all pods of the node in listing order, matched or not. Fails when the pods
  // cannot be listed, or when NODE_NAME is unset (listing "spec.nodeName=" would return the
  // unscheduled pods of the whole cluster).
  [[nodiscard]] base::Result<std::vector<FGContainerInfo>> findContainers();

  // The Kubernetes part of the pass: one call of `on_pod` per pod attribute ("pod", "namespace",
  // "owner"), then the pod's statuses and its spec's containers, in listing order.
  [[nodiscard]] base::Status findAllContainersOnNode(
      const std::string& node,
      const std::function<void(const std::string& key, const std::string& value)>& on_pod,
      const std::function<void(const ContainerStatusView&)>& on_status,
      const std::function<void(const ContainerSpecView&)>& on_spec);

  // The container id at the end of the first line of /proc/<pid>/cgroup.
  [[nodiscard]] base::Result<std::string> getContainerIdByPid(int32_t pid) const;
  // The agent's own container id; kept once found, retried while empty.
  std::string getSelfContainerId();

 private:
  // Step 4 of the pass: sets pid and prefix of the records whose id a process carries.
  void MatchProcesses(const std::string& self_id,
                      std::unordered_map<std::string, size_t>& by_id,
                      std::vector<FGContainerInfo>& records) const;
  FGContainerInfo FromStatus(const ContainerStatusView& s) const;
  std::string ProcPath(const std::string& rest) const;

  Context& context_;
  const PodLister lister_;
  const Options options_;
  std::string selfContainerId_;
  // The current pod of the walk.
  std::string pod_, namespace_, owner_;
  NodeIdentity identity_;
};

// NODE_NAME; nullopt when unset or empty.
std::optional<std::string> NodeNameFromEnvironment();

// The container id of a process: the last "/"-separated piece of the first line of
// <root>/proc/<pid>/cgroup; "container id not found" for a file without a line.
[[nodiscard]] base::Result<std::string> ContainerIdOfProcess(const std::string& root, int32_t pid);

// The id of "<runtime>://<id>": the piece after the first "://" (up to a second one), or the
// whole text when it holds none.
std::string parseContainerId(const std::string& text);

}  // namespace agent::counter
