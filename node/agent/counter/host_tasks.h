#pragma once

#include "node/agent/counter/host_task_deps.h"

namespace agent::counter {

// Puts the agent-information, worker-node and Kubernetes-node tasks into the process scheduler's
// table over ProcessHostTaskDeps (which starts the text sender).
// REQUIRES: StartCounterManager not yet called.
void AddHostTasks();

}  // namespace agent::counter
