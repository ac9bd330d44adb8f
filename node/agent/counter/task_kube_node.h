#pragma once

#include <cstdint>

#include "node/agent/counter/host_task_deps.h"
#include "node/agent/counter/task.h"

namespace agent::counter {

// The Kubernetes node record ("kubeNode", every 10 s): a KubeNodePack in the long header form
// (Onode = HashStr(ONODE)) with the address, processors, memory and own container key taken at
// init, to the own project and one way to the node namespace's project when that is another.
// Starttime and ListenPort are always 0.
// Called on the scheduler task alone, so it needs no synchronization.
class TaskKubeNode final : public Task {
 public:
  explicit TaskKubeNode(HostTaskDeps deps) : deps_(std::move(deps)) {}

  void init() override;
  int32_t interval() const override { return 10; }
  [[nodiscard]] base::Status process(int64_t now) override;

 private:
  HostTaskDeps deps_;
  int32_t numcpu_ = 0;
  int64_t starttime_ = 0;
  int64_t totalMemory_ = 0;
  int32_t containerKey_ = 0;
};

}  // namespace agent::counter
