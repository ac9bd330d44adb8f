#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/kube/client.h"

namespace nodeprobe::handler {

using KubeClientGetter =
    std::function<base::Result<std::shared_ptr<const platform::kube::Client>>()>;

// The Kubernetes client of the container routes: from the getter set at start-up, else one made
// on first success from the in-cluster configuration, falling back to kube_master_url and
// kube_config_path; a failure is returned and the next call tries again.
// Thread-safe.
[[nodiscard]] base::Result<std::shared_ptr<const platform::kube::Client>> KubernetesClient();

// Replaces how KubernetesClient gets its client (the program's shared client, a test's).
// Thread-safe.
void SetKubernetesClientGetter(KubeClientGetter getter);

}  // namespace nodeprobe::handler
