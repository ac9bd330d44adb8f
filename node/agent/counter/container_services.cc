#include "node/agent/counter/container_services.h"

#include <unistd.h>

#include <cstdlib>

#include "node/agent/config/config.h"
#include "node/agent/counter/container_stats.h"
#include "node/agent/counter/counter_manager.h"
#include "node/agent/counter/kube_pods.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::counter {

std::unique_ptr<TaskContainer> NewProcessTaskContainer() {
  Discovery::Options d;
  d.self_pid = [] { return static_cast<int32_t>(::getpid()); };
  d.node_name = []() -> std::optional<std::string> {
    const char* v = std::getenv("NODE_NAME");
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  d.identity = [] {
    const config::Config& conf = config::GetConfig();
    return NodeIdentity{conf.OID(), conf.ONODE()};
  };
  TaskContainer::Options t;
  t.oid = [] { return config::GetConfig().OID(); };
  t.now = agentlib::dateutil::Now;
  t.sample = getContainerStats;
  t.perf = &cache::perfCache();
  t.micro = &cache::microCache();
  return std::make_unique<TaskContainer>(
      ProcessContext(), std::make_unique<Discovery>(ProcessContext(), KubePodLister(), d), t);
}

void AddContainerTask() { AddTask(kContainerSlot, NewProcessTaskContainer()); }

}  // namespace agent::counter
