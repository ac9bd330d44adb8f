/*
 * Ties configuration keys, print labels, Config members and default texts together in one constant
 * table, and fills a new Config from it. The Config constructor walks the table and hands each row
 * to SetDefault, which picks the parse rule from the type of the row's member pointer. Other code
 * reaches the same rows through Settings.
 */
#include "node/nodeprobe/pkg/config/settings.h"

#include <type_traits>

#include "platform/format/strconv.h"

namespace nodeprobe::config {

namespace {

using C = Config;

// Row order matters, since the settings print follows it. Key, label and member name do not always
// match, as in "use_cached_mount_info_enabled" with UseCachedMountPointEnabled, so none of them
// can be derived from another. A fallback must not be null, because SetDefault builds strings from
// it.
constexpr Setting kSettings[] = {
    {"debug", "-DEBUG", &C::Debug, "false"},
    {"debug_pprof_enabled", "-DebugPprofEnabled", &C::DebugPprofEnabled, "false"},
    {nullptr, "-Runtime", &C::Runtime, ""},
    {"host_path_prefix", "-HostPathPrefix", &C::HostPathPrefix, "/rootfs"},
    {"kube_config_path", "-KubeConfigPath", &C::KubeConfigPath, ""},
    {"kube_master_url", "-KubeMasterUrl", &C::KubeMasterUrl, ""},
    {"master_agent_host", "-MasterAgentHost", &C::MasterAgentHost, kDefaultMasterAgentHost},
    {"master_agent_port", "-MasterAgentPort", &C::MasterAgentPort, "6600"},
    {"confbase_agent_host", "-ConfBaseAgentHost", &C::ConfBaseAgentHost, kDefaultMasterAgentHost},
    {"confbase_agent_port", "-ConfBaseAgentPort", &C::ConfBaseAgentPort, "6800"},
    {"version", "-VERSION", &C::Version, ""},
    {"port", "-PORT", &C::Port, "6801"},
    {"cycle", "-CYCLE", &C::Cycle, "5", "s"},
    {nullptr, "-ConfFilePath", std::monostate{}, ""},
    {"test", "-Test", &C::Test, "false"},
    {"test_container_id", "-TestContainerId", &C::TestContainerId, ""},
    {"log_sys_out", "-LogSysOut", &C::LogSysOut, "true"},
    {"inject_container_id_to_apm_agent_enabled", "-InjectContainerIdToApmAgentEnabled",
     &C::InjectContainerIdToApmAgentEnabled, "true"},
    {"use_cached_mount_info_enabled", "-UseCachedMountPointEnabled", &C::UseCachedMountPointEnabled,
     "false"},
    {"collect_volume_detail_enabled", "-CollectVolumeDetailEnabled", &C::CollectVolumeDetailEnabled,
     "true"},
    {"collect_nfs_disk_enabled", "-CollectNfsDiskEnabled", &C::CollectNfsDiskEnabled, "true"},
    {"collect_process_io", "-CollectProcessIO", &C::CollectProcessIO, "false"},
    {"collect_process_fd", "-CollectProcessFD", &C::CollectProcessFD, "true"},
    {"collect_kube_node_process_metric_enabled", "-CollectKubeNodeProcessMetricEnabled",
     &C::CollectKubeNodeProcessMetricEnabled, "true"},
    {"collect_kube_node_process_metric_target_list", "-CollectKubeNodeProcessMetricTargetList",
     &C::CollectKubeNodeProcessMetricTargetList, kDefaultNodeProcessTargets},
    {"inspect_quorix_agent_path_from_proc", "-InspectQuorixAgentPathFromProc",
     &C::InspectQuorixAgentPathFromProc, "true"},
    {"quorix_java_agent_path", "-DefaultJavaAgentPath", &C::QuorixJavaAgentPath, ""},
    {"quorix_python_agent_path", "-DefaultPythonAgentPath", &C::QuorixPythonAgentPath, ""},
    {"quorix_php_agent_path", "-DefaultPhpAgentPath", &C::QuorixPhpAgentPath, ""},
    {"quorix_go_agent_path", "-DefaultGoAgentPath", &C::QuorixGoAgentPath, ""},
    {"quorix_dotnet_agent_path", "-DefaultDotnetAgentPath", &C::QuorixDotnetAgentPath, ""},
    {"quorix_executable_java_path", "-ExecutableJavaPath", &C::QuorixExecutableJavaPath, ""},
    {nullptr, "-IsRuntimeDocker", &C::IsRuntimeDocker, "false"},
    {nullptr, "-IsRuntimeContainerd", &C::IsRuntimeContainerd, "false"},
    {nullptr, "-IsRuntimeCrio", &C::IsRuntimeCrio, "false"},
    {"path_sys_block", nullptr, &C::PathSysBlock, "/sys/block"},
    {"quorix_nodejs_agent_path", nullptr, &C::QuorixNodeJsAgentPath, ""},
    {"collect_process_pss_enabled", nullptr, &C::CollectProcessPssEnabled, "true"},
    {"collect_process_pss_target_list", nullptr, &C::CollectProcessPssTargetList,
     kDefaultPssTargets},
    {"cgroup_version", nullptr, &C::CgroupVersion, ""},
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const Setting> Settings() { return kSettings; }

// The result has at least one element: "" gives one empty string, "a,,b" gives "a", "" and "b",
// and "a," gives "a" and "". Blanks around a piece are kept.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(',', start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// A fallback that does not parse gives 0 with no error, so a mistyped number in the table shows up
// only as a wrong default.
int32_t FallbackInt(const Setting& s) {
  return static_cast<int32_t>(platform::format::ParseInt(s.fallback, 32).value_or(0));
}

// As with integers, a text that does not parse is not reported; it gives false.
bool FallbackBool(const Setting& s) { return platform::format::ParseBool(s.fallback).value_or(false); }

void SetDefault(const Setting& s, Config& c) {
  // The lambda is compiled once for each member type, and "if constexpr" drops the assignments
  // that would not compile for that type. The monostate row matches no branch and leaves c
  // unchanged. A new type added to Setting::Member also compiles without a branch here, and its
  // rows would then silently set nothing.
  std::visit(
      [&](auto member) {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, std::string Config::*>) {
          c.*member = s.fallback;
        } else if constexpr (std::is_same_v<M, int32_t Config::*>) {
          c.*member = FallbackInt(s);
        } else if constexpr (std::is_same_v<M, bool Config::*>) {
          c.*member = FallbackBool(s);
        } else if constexpr (std::is_same_v<M, std::vector<std::string> Config::*>) {
          c.*member = SplitList(s.fallback);
        }
      },
      s.member);
}

// Runs after the members' own initializers, so a row's fallback overrides whatever they set. The
// table is constexpr and thus ready even for a Config built during static initialization.
Config::Config() {
  for (const Setting& s : kSettings) SetDefault(s, *this);
}

}  // namespace nodeprobe::config
