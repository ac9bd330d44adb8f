/*
 * Flattens a Kubernetes pod object into the record that injection works on. CreateSimplePodInfo
 * goes through the spec's containers in order, and ContainerInfoOf joins each with its status by
 * name, since the id and state are found there and the variables in the spec. A container without
 * a status yet still gets an entry, with an empty id and state "Unknown", which keeps it from
 * being chosen for a command.
 */
#include "node/nodeprobe/scraper/pods/pod_info.h"

#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {
namespace {

using platform::kube::Container;
using platform::kube::ContainerStatus;
using platform::kube::EnvVar;

const EnvVar* FirstEnv(const Container& c, const std::string& name) {
  for (const EnvVar& e : c.env) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Differs from FirstEnv when a name is repeated: for entries /a and then /b this gives /b and
// FirstEnv gives /a. The pointer refers into c.env and is valid while the container is.
const EnvVar* LastEnv(const Container& c, const std::string& name) {
  for (auto it = c.env.rbegin(); it != c.env.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

std::string FirstValue(const Container& c, const std::string& name) {
  const EnvVar* e = FirstEnv(c, name);
  return e == nullptr ? "" : e->value;
}

std::string StateOf(const std::vector<ContainerStatus>& statuses, const std::string& name) {
  for (const ContainerStatus& st : statuses) {
    // A matching status with none of the three states set does not end the search; the loop goes
    // on and may end at "Unknown".
    if (st.name != name) continue;
    if (st.state.running) return "Running";
    if (st.state.waiting) return "Waiting";
    if (st.state.terminated) return "Terminated";
  }
  return "Unknown";
}

SimpleContainerInfo ContainerInfoOf(const Container& c, const platform::kube::PodStatus& status) {
  SimpleContainerInfo info;
  info.ContainerName = c.name;
  info.ContainerId = GetContainerId(status.container_statuses, c.name);
  info.IsApm = FirstEnv(c, "POD_NAME") != nullptr;
  // The path and the ConfigMap flag must come from the same entry, since the flag decides whether
  // InjectContainer replaces the path.
  if (const EnvVar* java = LastEnv(c, "QUORIX_JAVA_AGENT_PATH")) {
    info.quorixJavaAgentPath = java->value;
    info.javaAgentPathFromRuntimeEnv = java->from_config_map_key;
  }
  info.quorixPythonAgentPath = FirstValue(c, "QUORIX_PYTHON_AGENT_PATH");
  info.quorixNodeJsAgentPath = FirstValue(c, "QUORIX_NODEJS_AGENT_PATH");
  info.quorixPhpAgentPath = FirstValue(c, "QUORIX_PHP_AGENT_PATH");
  info.quorixGoAgentPath = FirstValue(c, "QUORIX_GO_AGENT_PATH");
  info.quorixDotnetAgentPath = FirstValue(c, "QUORIX_DOTNET_AGENT_PATH");
  info.quorixExecutableJavaPath = FirstValue(c, "QUORIX_EXECUTABLE_JAVA_PATH");
  info.ContainerState = StateOf(status.container_statuses, c.name);
  return info;
}

}  // namespace

std::string GetContainerId(const std::vector<ContainerStatus>& statuses, const std::string& name) {
  for (const ContainerStatus& st : statuses) {
    if (st.name != name) continue;
    const size_t at = st.container_id.find("://");
    if (at != std::string::npos) return st.container_id.substr(at + 3);
    util::Debugf("nodeprobe", "containerId not exist=%v",
                 std::vector<std::string>{st.container_id});
    return "";
  }
  return "";
}

// Cuts the id as GetContainerId does, but takes it directly and logs nothing when the scheme is
// missing.
std::string LiveContainerId(const std::string& container_id) {
  const size_t at = container_id.find("://");
  return at == std::string::npos ? "" : container_id.substr(at + 3);
}

SimplePodInfo CreateSimplePodInfo(const platform::kube::Pod& pod,
                                  const std::function<bool(const std::string&)>& is_processed) {
  SimplePodInfo record;
  record.Name = pod.metadata.name;
  record.Namespace = pod.metadata.namespace_;
  record.NodeName = pod.spec.node_name;
  record.Uid = pod.metadata.uid;
  record.Labels = pod.metadata.labels;
  for (const Container& c : pod.spec.containers) {
    SimpleContainerInfo info = ContainerInfoOf(c, pod.status);
    if (info.IsApm) {
      record.ContainsApmAgent = true;
      // An empty id is not looked up, and containers without POD_NAME keep ExecProcessed false
      // because they are not eligible anyway.
      if (!info.ContainerId.empty()) info.ExecProcessed = is_processed(info.ContainerId);
    }
    record.ContainerInfos.push_back(std::move(info));
  }
  return record;
}

}  // namespace nodeprobe::pods
