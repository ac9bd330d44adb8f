/*
 * Finds the agent path of a container and runs the agent command there with the container's id.
 * ExecuteInjection walks the chosen containers one after another; for each, InjectContainer tries
 * the ordered sources until a command succeeds. CheckAndExecuteInjection filters out empty and
 * invalid paths, and ExecCall builds the command, runs it and records the attempt. That record
 * lives in two places: the shared processed set, which outlasts the pod record, and the flag in
 * the record itself. Finding no usable path records nothing, so the container stays eligible for a
 * later pass.
 */
#include "node/nodeprobe/scraper/pods/injection.h"

#include <utility>

#include "node/nodeprobe/pkg/micro/agent_path.h"
#include "node/nodeprobe/tools/osinfo/read_file.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {
namespace {

using base::Error;
using base::Result;
using base::Status;

// The kernel keeps a command line to a few pages; more is not a command line.
constexpr int64_t kMaxCmdlineBytes = 1 << 20;

// A missing label and an empty one both give "", which the callers treat as not set.
std::string Label(const SimplePodInfo& record, const std::string& name) {
  auto it = record.Labels.find(name);
  return it == record.Labels.end() ? "" : it->second;
}

// Sources 1 to 18: the container's environment, the pod's labels, the configuration.
std::vector<std::pair<const char*, std::string>> Sources(const SimplePodInfo& record,
                                                         const SimpleContainerInfo& c,
                                                         const config::Config& conf) {
  // The order of this list is the order of precedence. The strings are copies, so the caller can
  // go through them while ExecCall changes the record, but a path written to `c` after this call
  // is not seen.
  return {{"ApmEnv-Java", c.quorixJavaAgentPath},
          {"ApmEnv-Python", c.quorixPythonAgentPath},
          {"ApmEnv-NodeJs", c.quorixNodeJsAgentPath},
          {"ApmEnv-PHP", c.quorixPhpAgentPath},
          {"ApmEnv-Go", c.quorixGoAgentPath},
          {"ApmEnv-Dotnet", c.quorixDotnetAgentPath},
          {"Label-Java", Label(record, "QUORIX_JAVA_AGENT_PATH")},
          {"Label-Python", Label(record, "QUORIX_PYTHON_AGENT_PATH")},
          {"Label-NodeJs", Label(record, "QUORIX_NODEJS_AGENT_PATH")},
          {"Label-PHP", Label(record, "QUORIX_PHP_AGENT_PATH")},
          {"Label-Go", Label(record, "QUORIX_GO_AGENT_PATH")},
          {"Label-Dotnet", Label(record, "QUORIX_DOTNET_AGENT_PATH")},
          {"NodeprobeEnv-Java", conf.QuorixJavaAgentPath},
          {"NodeprobeEnv-Python", conf.QuorixPythonAgentPath},
          {"NodeprobeEnv-NodeJs", conf.QuorixNodeJsAgentPath},
          {"NodeprobeEnv-PHP", conf.QuorixPhpAgentPath},
          {"NodeprobeEnv-Go", conf.QuorixGoAgentPath},
          {"NodeprobeEnv-Dotnet", conf.QuorixDotnetAgentPath}};
}

}  // namespace

std::vector<std::string> AgentCommand(const std::string& path, const std::string& java,
                                      const std::string& container_id) {
  // The path decides the form: "/agent/quorix.agent.jar" with an empty `java` and id "abc" gives
  // java -cp /agent/quorix.agent.jar quorix.agent.ContainerConf abc, while "/opt/py/quorix-agent"
  // gives /opt/py/quorix-agent -c abc.
  if (micro::IsJarPath(path)) {
    return {java.empty() ? "java" : java, "-cp", path, "quorix.agent.ContainerConf",
            container_id};
  }
  return {path, "-c", container_id};
}

std::vector<size_t> EligibleContainers(const SimplePodInfo& record) {
  std::vector<size_t> out;
  for (size_t i = 0; i < record.ContainerInfos.size(); ++i) {
    const SimpleContainerInfo& c = record.ContainerInfos[i];
    // "Running" has to match the text StateOf writes in pod_info.cc. Indices are returned rather
    // than pointers, so they refer to the same containers as long as ContainerInfos is not
    // reordered.
    if (!c.ContainerId.empty() && c.ContainerState == "Running" && c.IsApm && !c.ExecProcessed) {
      out.push_back(i);
    }
  }
  return out;
}

Result<std::string> GetQuorixJavaAgentPathFromProc(const std::string& host_prefix,
                                                   const std::vector<int64_t>& pids) {
  // Just the first pid is read. ProcessPids lists children before the main process, so this is a
  // child whenever there is one.
  if (pids.empty()) return Error("agentPathNotFound");
  return GetQuorixJavaAgentPathFromCmdLine(host_prefix, pids.front());
}

Result<std::string> GetQuorixJavaAgentPathFromCmdLine(const std::string& host_prefix,
                                                      int64_t pid) {
  std::string path = host_prefix;
  // Joins with exactly one slash: "/host" and "/host/" both lead to /host/proc/77/cmdline, and an
  // empty prefix leads to /proc/77/cmdline.
  if (path.empty() || path.back() != '/') path += '/';
  path += "proc/" + std::to_string(pid) + "/cmdline";
  util::Infof("cmdLine", "path=%v", path);
  Result<std::string> content = osinfo::ReadFile(path, kMaxCmdlineBytes);
  if (!content.ok()) return content.error();
  constexpr std::string_view kPrefix = "-javaagent:";
  size_t start = 0;
  while (start < content->size()) {
    // Arguments in cmdline are separated by NUL bytes. A last argument without its NUL runs to the
    // end of the content; `start` then becomes size + 1 and the loop ends.
    size_t end = content->find('\0', start);
    if (end == std::string::npos) end = content->size();
    std::string_view piece(content->data() + start, end - start);
    // The first match wins, and agent options stay attached:
    // "-javaagent:/opt/a/quorix.agent.jar=x" gives "/opt/a/quorix.agent.jar=x". The result is
    // copied because `piece` points into `content`, which dies on return.
    if (piece.starts_with(kPrefix)) return std::string(piece.substr(kPrefix.size()));
    start = end + 1;
  }
  // No such argument counts as success with an empty path, which CheckAndExecuteInjection logs as
  // not found; errors are left for an empty pid list or a failed read.
  return std::string();
}

// The container's own variable goes before the pod label, and the label before the configuration.
// The result may be empty, in which case AgentCommand falls back to plain "java".
std::string Injector::ResolveJavaExecPath(const SimplePodInfo& record,
                                          const SimpleContainerInfo& c) const {
  if (!c.quorixExecutableJavaPath.empty()) return c.quorixExecutableJavaPath;
  std::string label = Label(record, "QUORIX_EXECUTABLE_JAVA_PATH");
  if (!label.empty()) return label;
  return deps_.config()->QuorixExecutableJavaPath;
}

Status Injector::ExecCall(size_t index, const std::string& path, SimplePodInfo& record) const {
  SimpleContainerInfo& c = record.ContainerInfos[index];
  // A java program matters for jar paths alone; other agents are started directly.
  const std::string java = micro::IsJarPath(path) ? ResolveJavaExecPath(record, c) : "";
  Status ran = deps_.exec(record.Namespace, record.Name, c.ContainerName, c.ContainerId,
                          AgentCommand(path, java, c.ContainerId));
  if (!ran.ok()) {
    util::Debugf("nodeprobe", "Failed to execute command for container %s: %v", c.ContainerName,
                 ran.error().Text());
  } else {
    util::Debugf("nodeprobe",
                 "Successfully executed Quorix agent command for pod: %s / container: %s[%v]",
                 record.Name, c.ContainerName, c.ContainerId);
  }
  // The attempt is recorded whatever its outcome, so a failing command is not repeated on later
  // passes over this container. The current pass goes on regardless, because the source loop does
  // not look at ExecProcessed again.
  processed_.Insert(c.ContainerId);
  c.ExecProcessed = true;
  if (!ran.ok()) {
    util::Infof("execCall",
                "Failed to execute Quorix agent command for pod: %v, container: %v:%v[%v], err: %v",
                record.Name, c.ContainerName, c.ContainerId, c.ContainerState, ran.error().Text());
    return ran;
  }
  util::Infof("execCall",
              "Successfully executed Quorix agent command for pod: %v // container: %v:%v[%v]",
              record.Name, c.ContainerName, c.ContainerId, c.ContainerState);
  return base::Ok();
}

// True means a command ran and succeeded, which ends the search. False covers an empty path, an
// invalid path and a failed command alike; of these, just the failed command marks the container
// as done.
bool Injector::CheckAndExecuteInjection(size_t index, SimplePodInfo& record,
                                        const std::string& path, const std::string& label) const {
  const SimpleContainerInfo& c = record.ContainerInfos[index];
  if (path.empty()) {
    util::Infof("executeInjection", "podName=%v, containerName=%v, id=%v, %s not found",
                record.Name, c.ContainerName, c.ContainerId, label);
    return false;
  }
  const bool valid = micro::IsValidAgentPath(path);
  util::Infof("executeInjection", "podName=%v, containerName=%v, id=%v, %s=%v, valid=%v",
              record.Name, c.ContainerName, c.ContainerId, label, path, valid);
  return valid && ExecCall(index, path, record).ok();
}

// Has no source after it, so nothing is returned and failures end in the log. A lookup error, an
// empty path or an invalid one leaves the container unmarked.
void Injector::TryRuntimeAgentPath(size_t index, SimplePodInfo& record) const {
  const SimpleContainerInfo& c = record.ContainerInfos[index];
  const char* id = "quorxJavaAgentPathFromRuntimeAPI";
  Result<std::string> path = deps_.runtime_agent_path(c.ContainerId);
  if (!path.ok()) {
    util::Infof(id, "podName=%v, containerName=%v, id=%v, InspectErr=%v", record.Name,
                c.ContainerName, c.ContainerId, path.error().Text());
    return;
  }
  util::Infof(id, "podName=%v, containerName=%v, id=%v, agentPath=%v", record.Name,
              c.ContainerName, c.ContainerId, *path);
  if (path->empty()) return;
  if (!micro::IsValidAgentPath(*path)) {
    util::Infof(id, "agentPath=%v is not valid", *path);
    return;
  }
  const std::string name = c.ContainerName;
  const std::string cid = c.ContainerId;
  Status ran = ExecCall(index, *path, record);
  if (!ran.ok()) {
    util::Infof(id,
                "runtimeErr=%v podName=%v, containerName=%v, id=%v, "
                "quorixJavaAgentPathFromRuntimeAPI=%v",
                ran.error().Text(), record.Name, name, cid, *path);
    return;
  }
  util::Infof(id,
              "runtimeOK podName=%v, containerName=%v, id=%v, quorixJavaAgentPathFromRuntimeAPI=%v",
              record.Name, name, cid, *path);
}

void Injector::InjectContainer(size_t index, SimplePodInfo& record,
                               const config::Config& conf) const {
  SimpleContainerInfo& c = record.ContainerInfos[index];
  // The pod spec holds a reference here rather than the text, so the runtime is asked for the
  // value. This has to happen before Sources copies the path. When the lookup fails, the value
  // from the spec stays, and if that is empty the source is passed over.
  if (c.javaAgentPathFromRuntimeEnv) {
    Result<std::string> resolved = deps_.java_agent_path_env(c.ContainerId);
    if (resolved.ok()) c.quorixJavaAgentPath = *resolved;
  }
  for (const auto& [label, path] : Sources(record, c, conf)) {
    if (CheckAndExecuteInjection(index, record, path, label)) return;
  }
  // Source 19 reads the host's proc files and is tried when the configuration turns it on. Its
  // lookup error is logged and the search moves on to the runtime's record.
  if (conf.InspectQuorixAgentPathFromProc) {
    Result<std::string> path = GetQuorixJavaAgentPathFromProc(conf.HostPathPrefix, c.ProcessPids);
    if (!path.ok()) {
      util::Infof("quorixJavaAgentPathFromProc", "podName=%v, containerName=%v, id=%v, err=%v",
                  record.Name, c.ContainerName, c.ContainerId, path.error().Text());
    } else if (CheckAndExecuteInjection(index, record, *path, "quorixJavaAgentPathFromProc")) {
      return;
    }
  }
  TryRuntimeAgentPath(index, record);
}

void Injector::ExecuteInjection(SimplePodInfo& record, const std::vector<size_t>& indices) const {
  // Holding the pointer keeps one configuration alive and unchanged for the whole pass, even if a
  // newer one is published meanwhile. ResolveJavaExecPath is the exception: it asks deps_.config()
  // afresh.
  std::shared_ptr<const config::Config> conf = deps_.config();
  if (!conf->InjectContainerIdToApmAgentEnabled) return;
  for (size_t index : indices) {
    // Indices past the end are skipped. Eligibility is not checked again here, so the caller must
    // pass indices that EligibleContainers chose for this same record.
    if (index < record.ContainerInfos.size()) InjectContainer(index, record, *conf);
  }
}

}  // namespace nodeprobe::pods
