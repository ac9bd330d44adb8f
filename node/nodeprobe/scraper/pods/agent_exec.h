#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/kube/config.h"
#include "platform/kube/exec.h"

namespace nodeprobe::pods {

// How long the agent command may run before its stream is closed.
inline constexpr std::chrono::seconds kAgentCommandLimit{120};

using ExecConfigSource = std::function<base::Result<platform::kube::Config>()>;

// Runs `args` (each a separate exec argument; no shell) in the container through the pod exec
// API, with the configuration of `exec_config` (the pod's own service account in production)
// and a terminal. The command's output goes to the process log line by line as data, control
// characters escaped, at most `kMaxLoggedBytes` of it. Fails with the exec's error, and when the
// command has not ended within limits.time_limit.
// Thread-safe.
[[nodiscard]] base::Status ExecCommandForInjectContainerIdToQuorixAgent(
    const std::string& ns, const std::string& pod, const std::string& container,
    const std::string& container_id, const std::vector<std::string>& args,
    const ExecConfigSource& exec_config, const platform::kube::ExecLimits& limits);

inline constexpr size_t kMaxLoggedBytes = 64u << 10;

// The text with bytes below 0x20 (but tab), DEL and backslash written as \n, \r, \t or \xNN.
std::string EscapeControl(std::string_view text);

}  // namespace nodeprobe::pods
