#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "node/agent/counter/discovery.h"
#include "node/agent/counter/pod_view.h"
#include "platform/kube/objects.h"

namespace agent::counter {

// What discovery reads of a pod object: statuses with their state, and each specification
// container with its "cpu" limit and request in millicores and "memory" in bytes (rounded up;
// an absent or unreadable quantity counts as 0).
PodView ToPodView(const platform::kube::Pod& pod);

// An RFC 3339 time such as "2024-03-01T10:20:30Z" or "...30.5+02:00"; none when malformed.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view text);

// Lists the node's pods with the agent's client (GetKubeClient), all namespaces.
PodLister KubePodLister();

}  // namespace agent::counter
