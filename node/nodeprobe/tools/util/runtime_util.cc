/*
 * Works out which container runtime a node uses from the control sockets found on disk. Every
 * check is one stat call, and detection keeps all three answers beside the single name it picks.
 */
#include "node/nodeprobe/tools/util/runtime_util.h"

#include <sys/stat.h>

namespace nodeprobe::util {

bool IsRuntimeEntryPresent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CheckDockerEnabled(const RuntimeSockets& sockets) { return IsRuntimeEntryPresent(sockets.docker); }

bool CheckContainerdEnabled(const RuntimeSockets& sockets) { return IsRuntimeEntryPresent(sockets.containerd); }

bool CheckCrioEnabled(const RuntimeSockets& sockets) { return IsRuntimeEntryPresent(sockets.crio); }

RuntimeDetection DetectRuntime(const RuntimeSockets& sockets) {
  RuntimeDetection d;
  d.IsRuntimeDocker = CheckDockerEnabled(sockets);
  d.IsRuntimeContainerd = CheckContainerdEnabled(sockets);
  d.IsRuntimeCrio = CheckCrioEnabled(sockets);
  // Several flags may be true at once; with Docker's and containerd's sockets both there, the name
  // is "docker".
  d.Runtime = d.IsRuntimeDocker       ? "docker"
              : d.IsRuntimeContainerd ? "containerd"
              : d.IsRuntimeCrio       ? "crio"
                                      : "unknown";
  return d;
}

}  // namespace nodeprobe::util
