#pragma once

#include <cstdint>
#include <memory>

#include "common/pack/param_pack.h"
#include "node/agent/counter/host_task_deps.h"
#include "node/agent/counter/task.h"

namespace agent::counter {

inline constexpr char AGENT_VERSION[] = "0.0.1";
inline constexpr char BUILDNO[] = "001";

// The daily agent information ("agentInfo"): the agent's three names for the text dictionary and
// a ParamPack (Id 2) of identity and host facts, to the own project and as a one-way copy to the
// node namespace's project. Its namespace observer, registered by init, sends the same names and
// facts one way to the project of every announced namespace that is not the own one.
// Called on the scheduler task alone (its observer too), so it needs no synchronization.
class TaskAgentInfo final : public Task {
 public:
  explicit TaskAgentInfo(HostTaskDeps deps) : deps_(std::move(deps)) {}

  void init() override;
  int32_t interval() const override { return 86400; }
  [[nodiscard]] base::Status process(int64_t now) override;

  // The information pack for project `pcode`.
  std::unique_ptr<common::pack::ParamPack> InfoPack(int64_t pcode) const;

 private:
  void OnNamespace();

  HostTaskDeps deps_;
  int64_t totalMemory_ = 0;
  int32_t numcpu_ = 0;
};

}  // namespace agent::counter
