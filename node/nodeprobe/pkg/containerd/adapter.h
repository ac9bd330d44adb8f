#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/pkg/model/container_info.h"
#include "platform/containerd/client.h"

namespace nodeprobe::containerd {

// The type URL under which the Kubernetes plugin of containerd stores its container metadata
// as an extension.
inline constexpr std::string_view kMetadataTypeUrl =
    "github.com/containerd/cri/pkg/store/container/Metadata";

// What the inspect reads of that metadata document.
struct SandboxMetadata {
  std::string log_path;
  std::vector<model::Mount> mounts;
};

// Decodes the metadata document; fails when it is not JSON or a member read here has the wrong
// type. The error never quotes the document (it holds the container's environment).
[[nodiscard]] base::Result<SandboxMetadata> ParseSandboxMetadata(std::string_view json);

// The inspect State for a task status: "created" is not running.
model::ContainerState StateOfTask(platform::containerd::TaskStatus status);

// The cgroups path of an OCI runtime spec (JSON), empty when it has none.
[[nodiscard]] base::Result<std::string> CgroupsPathOfSpec(std::string_view spec_json);

// The JSON of the Docker-shaped inspect record of a container.
[[nodiscard]] base::Result<std::string> GetContainerInspect(const std::string& id);
// The JSON of the container's statistics record, read from its cgroup.
[[nodiscard]] base::Result<std::string> GetContainerStats(const std::string& id);

}  // namespace nodeprobe::containerd
