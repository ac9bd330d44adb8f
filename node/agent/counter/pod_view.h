#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agent::counter {

// What discovery reads of one container status of a pod.
// Writes require external synchronization.
struct ContainerStatusView {
  enum class State { kNone, kWaiting, kRunning, kTerminated };
  std::string name;
  State state = State::kNone;
  std::string reason;  // waiting or terminated reason
  std::optional<std::chrono::system_clock::time_point> started_at;  // running
  bool ready = false;
  int32_t restart_count = 0;
  std::string image_id;
  std::string container_id;  // "<runtime>://<id>"
};

// What discovery reads of one container of a pod's spec; quantities already turned
// into millicores and bytes (rounded up, 0 when absent).
// Writes require external synchronization.
struct ContainerSpecView {
  std::string name;
  std::string image;
  std::vector<std::string> command;
  int64_t cpu_limit_milli = 0;
  int64_t memory_limit = 0;
  int64_t cpu_request_milli = 0;
  int64_t memory_request = 0;
};

// One pod of the node's pod list, as discovery walks it.
// Writes require external synchronization.
struct PodView {
  std::string name;
  std::string namespace_;
  std::vector<std::string> owner_names;
  std::vector<ContainerStatusView> statuses;
  std::vector<ContainerSpecView> specs;
};

}  // namespace agent::counter
