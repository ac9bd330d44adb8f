#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/json/timestamp.h"

namespace nodeprobe::crio {

struct OverlayMount {
  std::string destination;
  std::string type;
  std::string source;
  std::vector<std::string> options;
};

// What is read of a container's "config.json" (its OCI runtime configuration).
struct OverlayConfig {
  std::vector<std::string> process_args;
  std::string root_path;
  std::vector<OverlayMount> mounts;
  std::string container_name;  // annotation io.kubernetes.container.name
  std::string log_path;        // annotation io.kubernetes.cri-o.LogPath
  int64_t cpu_shares = 0;
  int64_t cpu_quota = 0;
  int64_t cpu_period = 0;
  std::string cgroups_path;
};

// What is read of a container's "state.json".
struct OverlayState {
  std::string status;
  int64_t pid = 0;
  platform::json::Timestamp created;
  platform::json::Timestamp started;
  platform::json::Timestamp finished;
};

// Decoders; they fail when the text is not JSON or a member has the wrong type (an
// io.kubernetes.cri-o.Created annotation that is not an RFC 3339 time included).
[[nodiscard]] base::Result<OverlayConfig> ParseOverlayConfig(const std::string& text);
[[nodiscard]] base::Result<OverlayState> ParseOverlayState(const std::string& text);

// The files live in <prefix>/var/lib/containers/storage/overlay-containers/<id>/userdata, or
// below the root named by `overlay_config_path` / `overlay_state_path` (read at every call, used
// without the prefix) when the default file does not exist. `id` must have passed the route's
// id checks.
[[nodiscard]] base::Status GetOverlayConfig(const std::string& prefix, const std::string& id,
                                            const std::function<void(const OverlayConfig&)>& fn);
[[nodiscard]] base::Result<int64_t> GetContainerPid(const std::string& prefix,
                                                    const std::string& id);
using ParamsFn = std::function<base::Status(const std::string& name,
                                            const std::string& cgroups_path, int64_t pid)>;
[[nodiscard]] base::Status GetContainerParams(const std::string& prefix, const std::string& id,
                                              const ParamsFn& fn);
// The statistics record's JSON; a container in no pod of this node has none.
[[nodiscard]] base::Result<std::string> GetContainerStats(const std::string& id);
[[nodiscard]] base::Result<std::string> GetContainerInspect(const std::string& prefix,
                                                            const std::string& id);

}  // namespace nodeprobe::crio
