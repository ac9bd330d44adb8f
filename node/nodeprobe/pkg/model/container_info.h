#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/json/timestamp.h"

namespace nodeprobe::model {

struct ContainerState {
  std::string Status;
  bool Running = false;
  bool Paused = false;
  bool Restarting = false;
  bool OOMKilled = false;
  bool Dead = false;
  int64_t Pid = 0;
  int64_t ExitCode = 0;
  std::string Error;
  platform::json::Timestamp StartedAt;
  platform::json::Timestamp FinishedAt;
};

struct Mount {
  std::string Type;
  std::string Source;
  std::string Destination;
  std::string Mode;
  bool RW = false;
  std::string Propagation;
};

// The members of HostConfig that an adapter may fill; every other member is written empty.
struct HostConfig {
  int64_t Memory = 0;
  int64_t CPUPeriod = 0;
  int64_t CPUQuota = 0;
  int64_t CPUShares = 0;
};

// The twelve label members of Config.Labels, in the order written.
inline constexpr std::array<const char*, 12> kContainerLabelKeys = {
    "annotation.io.kubernetes.container.hash",
    "annotation.io.kubernetes.container.restartCount",
    "annotation.io.kubernetes.container.terminationMessagePath",
    "annotation.io.kubernetes.container.terminationMessagePolicy",
    "annotation.io.kubernetes.pod.terminationGracePeriod",
    "io.kubernetes.container.logpath",
    "io.kubernetes.container.name",
    "io.kubernetes.docker.type",
    "io.kubernetes.pod.name",
    "io.kubernetes.pod.namespace",
    "io.kubernetes.pod.uid",
    "io.kubernetes.sandbox.id"};

// The inspect answer on containerd and CRI-O nodes, shaped like the Docker Engine's container
// inspect object: every key is always written, in Docker's order; members that no adapter fills
// are written as their empty values. Lists left unset are written as null.
// Writes require external synchronization.
struct ContainerInfo {
  std::string ID;
  platform::json::Timestamp Created;
  std::string Path;
  std::optional<std::vector<std::string>> Args;
  ContainerState State;
  std::string Image;
  std::string LogPath;
  std::string Name;
  int64_t RestartCount = 0;
  HostConfig Host;
  std::optional<std::vector<Mount>> Mounts;
  std::array<std::string, 12> Labels;  // by kContainerLabelKeys

  // The compact JSON text.
  [[nodiscard]] base::Result<std::string> ToJson() const;
};

}  // namespace nodeprobe::model
