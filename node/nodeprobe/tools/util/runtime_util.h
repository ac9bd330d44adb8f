#pragma once

#include <string>

namespace nodeprobe::util {

// Paths of the container runtimes' control sockets, in nodeprobe's own file system (not under the
// host prefix). Tests point them at sockets they create.
struct RuntimeSockets {
  std::string docker = "/var/run/docker.sock";
  std::string containerd = "/run/containerd/containerd.sock";
  std::string crio = "/var/run/crio/crio.sock";
};

// What the sockets say about the node's runtime.
struct RuntimeDetection {
  bool IsRuntimeDocker = false;
  bool IsRuntimeContainerd = false;
  bool IsRuntimeCrio = false;
  // "docker", else "containerd", else "crio", else "unknown".
  std::string Runtime;
};

// True when the path's status can be read (links followed) and it is not a directory; any failure
// counts as absent. Each call looks afresh.
bool IsRuntimeEntryPresent(const std::string& path);

bool CheckDockerEnabled(const RuntimeSockets& sockets = {});
bool CheckContainerdEnabled(const RuntimeSockets& sockets = {});
bool CheckCrioEnabled(const RuntimeSockets& sockets = {});

// Tests Docker, containerd and CRI-O in that order and picks the runtime by that priority.
RuntimeDetection DetectRuntime(const RuntimeSockets& sockets = {});

}  // namespace nodeprobe::util
