#pragma once

#include <cstdint>
#include <string>

namespace agent::counter {

// The state codes of a container status: the letters w, r and d.
inline constexpr int32_t kStateWaiting = 'w';
inline constexpr int32_t kStateRunning = 'r';
inline constexpr int32_t kStateTerminated = 'd';

// One container status of a pod on the node, completed from the pod's spec and, when
// one of its processes is visible, matched to it: `prefix` is the root through which its files
// are read ("/" for the agent's own container, "/proc/<pid>/root" for another, empty when no
// process matched) and `pid` that process (0 when none).
// Writes require external synchronization.
struct FGContainerInfo {
  std::string prefix;
  std::string containerId;
  std::string name;
  int32_t restartCount = 0;
  int32_t pid = 0;
  int32_t cpuLimit = 0;  // millicores
  int64_t memoryLimit = 0;
  int32_t cpuRequest = 0;  // millicores
  int64_t memoryRequest = 0;
  int32_t state = 0;
  std::string status;
  int32_t ready = 0;
  std::string command;
  int64_t created = 0;  // Unix ms of the running state's start
  std::string image;
  std::string imageId;
  int32_t microOid = 0;
  std::string namespace_;
  int32_t onode = 0;
  std::string onodeName;
  std::string pod;
  std::string replicaSetName;
};

}  // namespace agent::counter
