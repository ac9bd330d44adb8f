#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/containerd/client.h"

namespace diagtool::app {

// Where the containerd commands look: the daemon's socket and the host root under which the
// cgroup and /proc files are read. Tests point both at their own.
struct ContainerdTarget {
  std::string socket = "/run/containerd/containerd.sock";
  std::string host_prefix = "/rootfs";
};

// The run's one containerd client and the namespaces listed right after it connected (empty when
// that listing failed; it is not tried again). A failed connect stores nothing, so the next use
// tries again. Used by the main task only.
// Writes require external synchronization.
class ContainerdSession {
 public:
  explicit ContainerdSession(ContainerdTarget target) : target_(std::move(target)) {}

  const ContainerdTarget& target() const { return target_; }
  base::Result<std::shared_ptr<platform::containerd::Client>> getContainerdClient();
  // The container from the first listed namespace that holds it, with that namespace; else
  // "container <id> not found".
  base::Result<std::pair<platform::containerd::Container, std::string>> loadContainerD(
      const std::string& id);

 private:
  ContainerdTarget target_;
  std::shared_ptr<platform::containerd::Client> client_;
  std::vector<std::string> namespaces_;
};

// The command "containerd": one container's spec, extensions and task status. True
// when every step succeeded.
bool ContainerdCommand(ContainerdSession& session, const std::string& container_id);

// The command "allContainerd": CPU total and resident memory of every container of the pods of
// the node named by NODE_NAME. True when every container was read.
bool AllContainerdCommand(ContainerdSession& session);

}  // namespace diagtool::app
