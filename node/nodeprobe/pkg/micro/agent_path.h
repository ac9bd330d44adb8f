#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nodeprobe::micro {

// Whether a path is acceptable as an agent: it names one of the agent's own jars, or a versioned
// agent jar of version 2.2.33 or later, or is no jar at all.
bool IsValidAgentPath(std::string_view path);

// Whether the path ends with ".jar" in any letter case.
bool IsJarPath(std::string_view path);

// Compares dotted decimal versions part by part; equal common parts: true when `a` has at least
// as many parts. A part that is no decimal number gives false (logged as "versionParseError").
bool IsVersionGreaterOrEqual(std::string_view a, std::string_view b);

// The path after "javaagent:" in the first argument holding it, up to the first blank.
std::optional<std::string> ExtractJavaAgentPath(const std::vector<std::string>& args);

// Which runtime the lookups ask: fixed when the process starts, from the runtime sockets.
struct RuntimeFlags {
  bool IsContainerD = false;
  bool IsDocker = false;
  bool IsCrio = false;
};

// Tests the sockets once; later calls keep the first answer. Thread-safe.
const RuntimeFlags& StartUp();
// Replaces the flags (tests). Not thread-safe with the lookups.
void SetRuntimeFlagsForTest(RuntimeFlags flags);

// "containerd", else "docker", else "crio" by the flags; "no container runtime detected".
[[nodiscard]] base::Result<std::string> ChosenRuntime(const RuntimeFlags& flags);

// The "-javaagent:" path that the chosen runtime's record of the container holds.
[[nodiscard]] base::Result<std::string> InspectQuorixAgentPath(const std::string& id);
// QUORIX_JAVA_AGENT_PATH in the chosen runtime's configuration of the container (may be empty).
[[nodiscard]] base::Result<std::string> InspectQuorixJavaAgentPathEnv(const std::string& id);

}  // namespace nodeprobe::micro
