#include "node/nodeprobe/pkg/config/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/tools/util/runtime_util.h"
#include "node/tools/util/path_util.h"
#include "platform/format/format.h"

namespace nodeprobe::config {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::shared_ptr<const Config> GetConfig() { return ProcessConfigStore().Get(); }

void SetCgroupVersion(const std::string& mode) { ProcessConfigStore().SetCgroupVersion(mode); }

void AddConfObserver(std::function<void()> observer) { ProcessConfigStore().AddObserver(std::move(observer)); }

std::string GetConfFile() {
  std::string dir = Env("QUORIX_CONFIG_HOME");
  if (dir.empty()) dir = Env("QUORIX_HOME");
  if (dir.empty()) dir = ".";
  std::string name = Env("QUORIX_CONFIG");
  if (name.empty()) name = "quorix.conf";
  return tools::util::JoinPath({dir, name});
}

std::string GetConfFilePath() {
  std::string file = GetConfFile();
  // An absolute configuration home names the file itself; only a relative one lies below the
  // working directory.
  if (file.starts_with('/')) return file;
  char buf[4096];
  if (::getcwd(buf, sizeof(buf)) == nullptr) {
    std::string message = platform::format::Sprintf("Error getting current working directory: %v\n",
                                                    tools::util::PathError("getwd", "", errno));
    std::fputs(message.c_str(), stdout);
    return "";
  }
  return tools::util::JoinPath({buf, file});
}

std::string Banner() {
  return "\n"
         "   ____              _\n"
         "  / __ \\__  _____  _(_)_  __\n"
         " / / / / / / / _ \\/ __/ \\/ /\n"
         "/ /_/ / /_/ / (_) / / / >  <\n"
         "\\___\\_\\__,_/\\___/_/ /_/_/\\_\\\n"
         "\n"
         " Quorix Node Probe - Kubernetes node and container monitoring\n"
         " Every node, every container, in plain sight.\n"
         "\n";
}

std::string SettingLines(const Config& c, const std::string& conf_file_path) {
  using platform::format::Sprintf;
  std::string out;
  out += Sprintf("-DEBUG: %v\n", c.Debug);
  out += Sprintf("-DebugPprofEnabled: %v\n", c.DebugPprofEnabled);
  out += Sprintf("-Runtime: %v\n", c.Runtime);
  out += Sprintf("-HostPathPrefix: %v\n", c.HostPathPrefix);
  out += Sprintf("-KubeConfigPath: %v\n", c.KubeConfigPath);
  out += Sprintf("-KubeMasterUrl: %v\n", c.KubeMasterUrl);
  out += Sprintf("-MasterAgentHost: %v\n", c.MasterAgentHost);
  out += Sprintf("-MasterAgentPort: %v\n", c.MasterAgentPort);
  out += Sprintf("-ConfBaseAgentHost: %v\n", c.ConfBaseAgentHost);
  out += Sprintf("-ConfBaseAgentPort: %v\n", c.ConfBaseAgentPort);
  out += Sprintf("-VERSION: %v\n", c.Version);
  out += Sprintf("-PORT: %v\n", c.Port);
  out += Sprintf("-CYCLE: %vs\n", c.Cycle);
  out += Sprintf("-ConfFilePath: %v\n", conf_file_path);
  out += Sprintf("-Test: %v\n", c.Test);
  out += Sprintf("-TestContainerId: %v\n", c.TestContainerId);
  out += Sprintf("-LogSysOut: %v\n", c.LogSysOut);
  out += Sprintf("-InjectContainerIdToApmAgentEnabled: %v\n", c.InjectContainerIdToApmAgentEnabled);
  out += Sprintf("-UseCachedMountPointEnabled: %v\n", c.UseCachedMountPointEnabled);
  out += Sprintf("-CollectVolumeDetailEnabled: %v\n", c.CollectVolumeDetailEnabled);
  out += Sprintf("-CollectNfsDiskEnabled: %v\n", c.CollectNfsDiskEnabled);
  out += Sprintf("-CollectProcessIO: %v\n", c.CollectProcessIO);
  out += Sprintf("-CollectProcessFD: %v\n", c.CollectProcessFD);
  out += Sprintf("-CollectKubeNodeProcessMetricEnabled: %v\n", c.CollectKubeNodeProcessMetricEnabled);
  out += Sprintf("-CollectKubeNodeProcessMetricTargetList: %v\n", c.CollectKubeNodeProcessMetricTargetList);
  out += Sprintf("-InspectQuorixAgentPathFromProc: %v\n", c.InspectQuorixAgentPathFromProc);
  out += Sprintf("-DefaultJavaAgentPath: %v\n", c.QuorixJavaAgentPath);
  out += Sprintf("-DefaultPythonAgentPath: %v\n", c.QuorixPythonAgentPath);
  out += Sprintf("-DefaultPhpAgentPath: %v\n", c.QuorixPhpAgentPath);
  out += Sprintf("-DefaultGoAgentPath: %v\n", c.QuorixGoAgentPath);
  out += Sprintf("-DefaultDotnetAgentPath: %v\n", c.QuorixDotnetAgentPath);
  out += Sprintf("-ExecutableJavaPath: %v\n", c.QuorixExecutableJavaPath);
  out += Sprintf("-IsRuntimeDocker: %v\n", c.IsRuntimeDocker);
  out += Sprintf("-IsRuntimeContainerd: %v\n", c.IsRuntimeContainerd);
  out += Sprintf("-IsRuntimeCrio: %v\n", c.IsRuntimeCrio);
  return out;
}

void StartUp(std::FILE* out) {
  std::fputs(Banner().c_str(), out);
  std::fflush(out);
  ConfigStore& store = ProcessConfigStore();
  store.Get();
  store.SetRuntime(util::DetectRuntime());
  std::string lines = SettingLines(*store.Get(), GetConfFilePath());
  lines += std::string(91, '=');
  lines += '\n';
  std::fputs(lines.c_str(), out);
  std::fflush(out);
}

}  // namespace nodeprobe::config
