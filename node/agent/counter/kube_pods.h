#pragma once

#include "node/agent/counter/discovery.h"
#include "node/agent/counter/pod_view.h"
#include "platform/kube/objects.h"

namespace agent::counter {

// What discovery reads of a pod object: statuses with their state, and each spec
// container with its "cpu" limit and request in millicores and "memory" in bytes (rounded up;
// an absent or unreadable quantity counts as 0).
PodView ToPodView(const platform::kube::Pod& pod);

// Lists the node's pods with the agent's client (GetKubeClient), all namespaces.
PodLister KubePodLister();

}  // namespace agent::counter
