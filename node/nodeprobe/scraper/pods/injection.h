#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/scraper/pods/pod_info.h"
#include "node/nodeprobe/scraper/pods/processed_containers.h"

namespace nodeprobe::pods {

// Runs the agent command (program first) in a container of a pod; the container id is for the
// log only.
using AgentExec = std::function<base::Status(
    const std::string& ns, const std::string& pod, const std::string& container,
    const std::string& container_id, const std::vector<std::string>& args)>;
using AgentPathLookup = std::function<base::Result<std::string>(const std::string& id)>;

struct InjectionDeps {
  std::function<std::shared_ptr<const config::Config>()> config;
  AgentExec exec;
  AgentPathLookup java_agent_path_env;  // QUORIX_JAVA_AGENT_PATH as the runtime resolved it
  AgentPathLookup runtime_agent_path;   // the runtime's recorded "-javaagent:" argument
};

// The agent command's argument list: for a jar, java ("java" when `java` is empty), "-cp", the
// jar, "quorix.agent.ContainerConf", the container id; otherwise the path, "-c", the id.
std::vector<std::string> AgentCommand(const std::string& path, const std::string& java,
                                      const std::string& container_id);

// Indices of the containers that may get the command: an id, running, an agent, not yet done.
std::vector<size_t> EligibleContainers(const SimplePodInfo& record);

// The "-javaagent:" argument of <host_prefix>/proc/<first pid>/cmdline ("agentPathNotFound"
// for no pids; an empty path when no argument begins so).
[[nodiscard]] base::Result<std::string> GetQuorixJavaAgentPathFromProc(
    const std::string& host_prefix, const std::vector<int64_t>& pids);
[[nodiscard]] base::Result<std::string> GetQuorixJavaAgentPathFromCmdLine(
    const std::string& host_prefix, int64_t pid);

// Finds each eligible container's agent path through the twenty sources in order and runs the
// agent command for the first valid one that succeeds; a failed command marks the container
// done (in `processed` and its ExecProcessed) and lets the later sources try theirs.
// `processed` must outlive the injector; each call works on a record its caller owns.
// Thread-safe.
class Injector {
 public:
  Injector(InjectionDeps deps, ProcessedContainers& processed)
      : deps_(std::move(deps)), processed_(processed) {}

  // Works on the containers at `indices` of `record` (from EligibleContainers).
  void ExecuteInjection(SimplePodInfo& record, const std::vector<size_t>& indices) const;

  bool CheckAndExecuteInjection(size_t index, SimplePodInfo& record, const std::string& path,
                                const std::string& label) const;
  [[nodiscard]] base::Status ExecCall(size_t index, const std::string& path,
                                      SimplePodInfo& record) const;
  std::string ResolveJavaExecPath(const SimplePodInfo& record,
                                  const SimpleContainerInfo& c) const;

 private:
  void InjectContainer(size_t index, SimplePodInfo& record, const config::Config& conf) const;
  void TryRuntimeAgentPath(size_t index, SimplePodInfo& record) const;

  InjectionDeps deps_;
  ProcessedContainers& processed_;
};

}  // namespace nodeprobe::pods
