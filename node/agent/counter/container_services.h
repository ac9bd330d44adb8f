#pragma once

#include <memory>

#include "node/agent/counter/task_container.h"

namespace agent::counter {

// The process's container task: discovery with the agent's Kubernetes client, NODE_NAME and
// the host's /proc, samples of the real files, the process caches and sends on the process
// session.
std::unique_ptr<TaskContainer> NewProcessTaskContainer();

// The agent's own container id from its own cgroup file; kept once found, looked up again at
// every call while empty. Thread-safe.
std::string getSelfContainerId();

// Puts the process's container task into the process scheduler's table; start-up calls it
// before StartCounterManager.
void AddContainerTask();

}  // namespace agent::counter
