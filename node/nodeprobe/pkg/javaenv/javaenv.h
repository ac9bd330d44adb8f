#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace nodeprobe::javaenv {

// The largest CRI-O configuration file that is read.
inline constexpr int64_t kMaxRuntimeConfigBytes = 4 << 20;

struct InspectOptions {
  std::string containerd_socket = "/run/containerd/containerd.sock";
  std::string docker_socket = "/var/run/docker.sock";
  std::string crio_root = "/rootfs";  // the fixed prefix of the CRI-O files
  std::chrono::milliseconds deadline{3000};
};

// The value of QUORIX_JAVA_AGENT_PATH (empty when absent) in the runtime's configuration of the
// container, with runtime "containerd", "docker" or "crio". Each call builds and closes its own
// runtime client and ends within the deadline. A failing route gives "Java agent runtime
// environment unavailable" (its cause is not passed on).
// Thread-safe.
[[nodiscard]] base::Result<std::string> Inspect(const std::string& runtime, const std::string& id,
                                                const InspectOptions& options = {});

// The last "QUORIX_JAVA_AGENT_PATH=" entry's value; empty without one.
std::string fromEnv(const std::vector<std::string>& list);
// fromEnv of an OCI runtime spec's process.env; empty when either is absent.
std::string fromSpec(const nlohmann::json& spec);

// The texts of the list object[section][key]; non-texts and missing levels are passed over.
std::vector<std::string> StringsAt(const nlohmann::json& object, const char* section,
                                   const char* key);

// The CRI-O route alone (its errors unhidden), for tests of the file limits.
[[nodiscard]] base::Result<std::string> InspectCrio(const std::string& root, const std::string& id);

}  // namespace nodeprobe::javaenv
