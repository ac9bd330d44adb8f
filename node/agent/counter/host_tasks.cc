#include "node/agent/counter/host_tasks.h"

#include <memory>

#include "node/agent/config/config.h"
#include "node/agent/counter/counter_manager.h"
#include "node/agent/counter/task_agent_info.h"
#include "node/agent/counter/task_kube_node.h"
#include "node/agent/counter/task_node.h"
#include "node/agent/osinfo/memory_stat.h"
#include "node/agent/osinfo/proc_text.h"
#include "node/agent/session/my_addr.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::counter {

std::string ReadSelfContainerId(const osinfo::Host& host) {
  const std::optional<std::string> text = osinfo::ReadText(host.Path("proc/self/cgroup"));
  if (!text) return "";
  osinfo::Lines lines(*text);
  std::string_view first;
  if (!lines.Next(first)) return "";
  const size_t slash = first.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : first.substr(slash + 1));
}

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
  d.self_container_id = [] { return ReadSelfContainerId(osinfo::ProcessHost()); };
  d.numcpu = osinfo::AvailableProcessors;
  d.total_memory = []() -> std::optional<int64_t> {
    osinfo::MemoryStat m;
    osinfo::ParseMemoryStat(osinfo::ProcessHost(), m);
    if (m.total == 0) return std::nullopt;
    return static_cast<int64_t>(m.total);
  };
  return d;
}

void AddHostTasks() {
  const HostTaskDeps deps = ProcessHostTaskDeps();
  AddTask(kAgentInfoSlot, std::make_unique<TaskAgentInfo>(deps));
  AddTask(kWorkerNodeSlot, std::make_unique<TaskNode>(deps));
  AddTask(kKubeNodeSlot, std::make_unique<TaskKubeNode>(deps));
}

}  // namespace agent::counter
