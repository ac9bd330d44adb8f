#pragma once

#include <cstdint>

#include "node/agent/counter/host_task_deps.h"
#include "node/agent/counter/task.h"

namespace agent::counter {

// The worker-node figures ("workerNode", every 5 s): SMBasePack (processor and memory),
// SMDiskPerfPack (mounts) and SMNetPerfPack (interfaces) to the own project, then as one-way
// copies when the node namespace belongs to another project. Device, mount point and file
// system texts go to the own dictionary only; interface names and mount options to both. Sets
// gcpu (used share) and gmem (available share). A processor reading that cannot be had after
// its retries leaves out the base pack and keeps gcpu; the other packs go out, and the pass
// returns the reading's error.
// Called on the scheduler task alone, so it needs no synchronization.
class TaskNode final : public Task {
 public:
  explicit TaskNode(HostTaskDeps deps) : deps_(std::move(deps)) {}

  int32_t interval() const override { return 5; }
  [[nodiscard]] base::Status process(int64_t now) override;

 private:
  HostTaskDeps deps_;
};

}  // namespace agent::counter
