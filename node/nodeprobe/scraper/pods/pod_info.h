#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/kube/objects.h"

namespace nodeprobe::pods {

// One regular container of a pod of this node, as the agent command needs it.
struct SimpleContainerInfo {
  std::string ContainerName;
  std::string ContainerId;  // the runtime's id, without its scheme; empty while none is reported
  bool IsApm = false;       // the container declares POD_NAME
  bool ExecProcessed = false;
  std::string quorixJavaAgentPath;  // the last QUORIX_JAVA_AGENT_PATH entry
  bool javaAgentPathFromRuntimeEnv = false;  // that entry comes from a ConfigMap key
  std::string quorixPythonAgentPath;  // these six: the first entry of their names
  std::string quorixNodeJsAgentPath;
  std::string quorixPhpAgentPath;
  std::string quorixGoAgentPath;
  std::string quorixDotnetAgentPath;
  std::string quorixExecutableJavaPath;
  std::string ContainerState;  // "Running", "Waiting", "Terminated" or "Unknown"
  std::vector<int64_t> ProcessPids;  // children of the main process, then the main process
};

// One pod of this node.
struct SimplePodInfo {
  std::string Name;
  std::string Namespace;
  std::string NodeName;
  std::string Uid;
  std::vector<SimpleContainerInfo> ContainerInfos;  // the spec's regular containers, in order
  bool ContainsApmAgent = false;
  std::map<std::string, std::string> Labels;
};

// The record of a pod, ProcessPids left empty. `is_processed` tells whether the agent command
// has already run for a container id.
SimplePodInfo CreateSimplePodInfo(const platform::kube::Pod& pod,
                                  const std::function<bool(const std::string&)>& is_processed);

// The id after the first "://" of the first status named `name`; empty when there is no such
// status or its id has no scheme (that case logged at debug level).
std::string GetContainerId(const std::vector<platform::kube::ContainerStatus>& statuses,
                           const std::string& name);

// The text after the first "://" of a status's container id, when there is one and it is not
// empty; the sweep counts such ids as live.
std::string LiveContainerId(const std::string& container_id);

}  // namespace nodeprobe::pods
