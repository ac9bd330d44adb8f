#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nodeprobe::config {

// The default host of master_agent_host and confbase_agent_host.
inline constexpr const char* kDefaultMasterAgentHost = "quorix-master-agent.quorix-monitoring.svc.cluster.local";
// The defaults of the two list keys, split at "," like a configured value.
inline constexpr const char* kDefaultPssTargets =
    "httpd,apache,apache2,kubelet,containerd-shim,containerd,docker,dockerd,crio";
inline constexpr const char* kDefaultNodeProcessTargets =
    "kubelet,containerd,dockerd,crio,coredns,kube-proxy,aws-k8s-agent,kube-apiserver,etcd,kube-controller,"
    "kube-scheduler";

// nodeprobe's settings record (diagtool links the same). Each field holds its key's value from the
// configuration file, else the environment variable named like the key, else the default. A
// record is never changed after it is published: a reload, or a stored cgroup mode, publishes a
// new one, so a holder keeps reading a consistent copy. A default-constructed record holds the
// defaults. Keys, defaults, parse rules and print lines of the fields are one table, Settings().
struct Config {
  // The defaults of the settings table (settings.h).
  Config();

  std::string Port;
  int32_t Cycle{};
  std::string KubeConfigPath;
  std::string HostPathPrefix;
  bool CollectNfsDiskEnabled{};
  std::string PathSysBlock;
  bool Debug{};
  bool DebugPprofEnabled{};
  std::string KubeMasterUrl;
  bool Test{};
  std::string TestContainerId;
  std::string MasterAgentHost;
  int32_t MasterAgentPort{};
  std::string ConfBaseAgentHost;
  int32_t ConfBaseAgentPort{};
  std::string QuorixJavaAgentPath;
  std::string QuorixPythonAgentPath;
  std::string QuorixNodeJsAgentPath;
  std::string QuorixPhpAgentPath;
  std::string QuorixGoAgentPath;
  std::string QuorixDotnetAgentPath;
  std::string QuorixExecutableJavaPath;
  bool InspectQuorixAgentPathFromProc{};
  bool CollectVolumeDetailEnabled{};
  bool InjectContainerIdToApmAgentEnabled{};
  std::string Version;
  bool LogSysOut{};
  bool UseCachedMountPointEnabled{};  // key use_cached_mount_info_enabled
  bool CollectProcessPssEnabled{};
  std::vector<std::string> CollectProcessPssTargetList;
  bool CollectKubeNodeProcessMetricEnabled{};
  std::vector<std::string> CollectKubeNodeProcessMetricTargetList;
  bool CollectProcessFD{};
  bool CollectProcessIO{};
  // The configured mode, or one that SetCgroupVersion stored since the last apply; empty: detect.
  std::string CgroupVersion;
  // Set once at start-up from the runtime sockets and carried through every reload.
  bool IsRuntimeDocker{};
  bool IsRuntimeContainerd{};
  bool IsRuntimeCrio{};
  std::string Runtime;
};

// The record in force. The first call builds it (environment and defaults, then the file, which
// it creates when missing) and starts the 3-second reload task; a file that cannot be read or
// parsed at that moment ends the process with status 1. Thread-safe.
// Tests that reach it should point QUORIX_CONFIG_HOME at a temporary directory first (or use a
// ConfigStore of their own): otherwise ./quorix.conf is created in the working directory.
std::shared_ptr<const Config> GetConfig();

// Takes the copy of host_path_prefix from which the runtime adapters and HTTP handlers build
// their host paths; nodeprobe's start-up calls it once the configuration is loaded, before it
// serves. Later calls, and later changes of the key, change nothing. Thread-safe.
void TakeHostPathPrefixSnapshot();
// That copy. In a process whose start-up never took it (a program or test that links the
// library without nodeprobe's start-up), the first call takes it. Thread-safe.
const std::string& HostPathPrefixSnapshot();

// Publishes a copy of the record in force whose CgroupVersion is `mode`. The next reload that
// applies the keys replaces it with the configured value again. Thread-safe.
void SetCgroupVersion(const std::string& mode);

// Registers an observer run after every load of a changed file. Thread-safe.
void AddConfObserver(std::function<void()> observer);

// The configuration file: QUORIX_CONFIG_HOME, else QUORIX_HOME, else "."; joined with
// QUORIX_CONFIG or "quorix.conf" (an absolute name is taken below the directory) and cleaned.
std::string GetConfFile();
// GetConfFile() made absolute, for the printout: a relative path is joined below the working
// directory. Empty (after a message on standard output) when the working directory is unknown.
std::string GetConfFilePath();

// The start-up code shared by nodeprobe and diagtool: banner, first GetConfig, runtime detection
// from the sockets, the 35 setting lines and a line of 91 "=" on `out`. Call once, after the
// logger has started.
void StartUp(std::FILE* out = stdout);

// The 35 setting lines (each ending in a newline) for a record, as StartUp prints them.
std::string SettingLines(const Config& conf, const std::string& conf_file_path);
// The banner StartUp prints first.
std::string Banner();

}  // namespace nodeprobe::config
