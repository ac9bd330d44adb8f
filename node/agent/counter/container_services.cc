/*
 * Builds the container task from the process's configuration, context and caches and places it in
 * the scheduler's slot.
 */
#include "node/agent/counter/container_services.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "node/agent/config/config.h"
#include "node/agent/counter/counter_manager.h"
#include "node/agent/counter/kube_pods.h"

namespace agent::counter {

std::unique_ptr<TaskContainer> NewProcessTaskContainer() {
  Discovery::Options d;
  // Reads the configuration at each call, not once at construction.
  d.identity = [] {
    const config::Config& conf = config::GetConfig();
    return NodeIdentity{conf.OID(), conf.ONODE()};
  };
  TaskContainer::Options t;
  t.oid = [] { return config::GetConfig().OID(); };
  t.perf = &cache::perfCache();
  t.micro = &cache::microCache();
  return std::make_unique<TaskContainer>(
      ProcessContext(), std::make_unique<Discovery>(ProcessContext(), KubePodLister(), d), t);
}

std::string getSelfContainerId() {
  static std::mutex mu;
  // Allocated and never deleted, so no destructor runs at exit while another thread may still be
  // calling.
  static std::string* self = new std::string();
  std::lock_guard lock(mu);
  if (self->empty()) {
    base::Result<std::string> id = ContainerIdOfProcess("/", static_cast<int32_t>(::getpid()));
    // Only a success is stored; a failure leaves the string empty.
    if (id.ok()) *self = *id;
  }
  return *self;
}

void AddContainerTask() { AddTask(kContainerSlot, NewProcessTaskContainer()); }

}  // namespace agent::counter
