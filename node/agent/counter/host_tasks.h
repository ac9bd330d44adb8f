#pragma once

#include <string>

#include "node/agent/counter/host_task_deps.h"
#include "node/agent/osinfo/host.h"

namespace agent::counter {

// The agent's own container id: the text after the last "/" of the first line of
// <root>/proc/self/cgroup; "" when it cannot be read.
std::string ReadSelfContainerId(const osinfo::Host& host);

// Puts the agent-information, worker-node and Kubernetes-node tasks into the process scheduler's
// table over ProcessHostTaskDeps (which starts the text sender).
// REQUIRES: StartCounterManager not yet called.
void AddHostTasks();

}  // namespace agent::counter
