/*
 * Connects the three host tasks to the running process. One HostTaskDeps is filled from the
 * process-wide context, host readers, text sender and configuration, and each task is built from
 * it and put in its own scheduler slot. Identity and host figures go in as functions, so they are
 * looked up when called and not when wired.
 */
#include "node/agent/counter/host_tasks.h"

#include <memory>

#include "node/agent/config/config.h"
#include "node/agent/counter/container_services.h"
#include "node/agent/counter/counter_manager.h"
#include "node/agent/counter/host_facts.h"
#include "node/agent/counter/task_agent_info.h"
#include "node/agent/counter/task_kube_node.h"
#include "node/agent/counter/task_node.h"
#include "node/agent/session/my_addr.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::counter {

HostTaskDeps ProcessHostTaskDeps() {
  HostTaskDeps d;
  d.context = &ProcessContext();
  d.host = &osinfo::ProcessHost();
  d.texts = &text::InitializeTextSender();
  d.oid = [] { return config::GetConfig().OID(); };
  d.oname = [] { return config::GetConfig().ONAME(); };
  d.onode = [] { return config::GetConfig().ONODE(); };
  d.now = agentlib::dateutil::Now;
  d.my_addr = session::GetMyAddr;
  d.self_container_id = getSelfContainerId;
  d.numcpu = AvailableCpus;
  // The lambda is needed because a default argument is lost when a function is stored itself; here
  // the root stays "/".
  d.total_memory = [] { return TotalMemory(); };
  return d;
}

void AddHostTasks() {
  const HostTaskDeps deps = ProcessHostTaskDeps();
  AddTask(kAgentInfoSlot, std::make_unique<TaskAgentInfo>(deps));
  AddTask(kWorkerNodeSlot, std::make_unique<TaskNode>(deps));
  AddTask(kKubeNodeSlot, std::make_unique<TaskKubeNode>(deps));
}

}  // namespace agent::counter
