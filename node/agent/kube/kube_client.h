#pragma once

#include <memory>

#include "base/result.h"
#include "platform/kube/client.h"
#include "platform/kube/config.h"

namespace agent::kube {

// The agent's one Kubernetes API client, in-cluster only: built on first success from the pod's
// service account (KUBERNETES_SERVICE_HOST/_PORT, the mounted token and CA), then kept. A
// failure stores nothing, so the next call tries again. Thread-safe.
[[nodiscard]] base::Result<std::shared_ptr<const platform::kube::Client>> GetKubeClient();

// Replaces where the in-cluster configuration comes from (service address, token and CA files)
// and forgets the client built so far. For tests.
void SetInClusterSource(platform::kube::InClusterSource source);

}  // namespace agent::kube
