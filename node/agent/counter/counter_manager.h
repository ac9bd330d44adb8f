#pragma once

#include <memory>
#include <string>

#include "node/agent/counter/context.h"
#include "node/agent/counter/scheduler.h"
#include "node/agent/counter/task.h"

namespace agent::counter {

// The process's shared state of the measuring tasks: the own project from the configuration,
// sends on the process session. Made on first use, so that no static initialiser reads the
// configuration before start-up has wired it. Lives until the process ends.
Context& ProcessContext();

// The process's scheduler on the agent clock and a 100 ms tick.
Scheduler& ProcessScheduler();

// Puts a task into the process scheduler's table. REQUIRES: StartCounterManager not yet called.
void AddTask(TaskSlot slot, std::unique_ptr<Task> task);

// Starts the process scheduler's task and returns at once. Called once, at start-up.
void StartCounterManager();

// The process context's namespace map and observers.
void OnNamespaceProjectChange(std::shared_ptr<const NamespaceLookup> lookup);
void AddNSObserver(NamespaceObserver observer);
void AddContainerObserver(ContainerObserver observer);

}  // namespace agent::counter
