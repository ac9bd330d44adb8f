#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace nodeprobe::micro {

// The "-javaagent:" path of a container as each runtime records its command line: containerd's
// runtime spec (process args), Docker's Cmd then Entrypoint, CRI-O's stored
// configuration under "/rootfs". Each fails with its runtime's own "not found" text.
[[nodiscard]] base::Result<std::string> InspectContainerdImageForQuorixPath(const std::string& id);
[[nodiscard]] base::Result<std::string> InspectDockerImageForQuorixPath(const std::string& id);
[[nodiscard]] base::Result<std::string> InspectCrioImageForQuorixPath(const std::string& id);

// The extraction over one list of Docker's; "javaagent path not found".
[[nodiscard]] base::Result<std::string> extractJavaAgentPath(const std::vector<std::string>& list);

// The java agent path from Docker's inspect object (JSON text): Config.Cmd, then
// Config.Entrypoint; "Java agent path not found in container <id>".
[[nodiscard]] base::Result<std::string> JavaAgentPathOfDockerInspect(const std::string& inspect,
                                                                     const std::string& id);

}  // namespace nodeprobe::micro
