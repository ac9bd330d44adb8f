/*
 * Builds the agent's Kubernetes client on first demand and hands out shared ownership of it. One
 * mutex covers both the source setting and the cached client, and the build runs while it is held,
 * so callers arriving together wait for one build instead of each making their own.
 */
#include "node/agent/kube/kube_client.h"

#include <mutex>
#include <optional>

namespace agent::kube {

namespace {

struct Holder {
  std::mutex mu;
  std::optional<platform::kube::InClusterSource> source;      // guarded by mu
  std::shared_ptr<const platform::kube::Client> client;       // guarded by mu
};

Holder& TheHolder() {
  // Allocated once and never deleted, so a thread still running at process exit cannot meet a
  // destroyed mutex.
  static auto* h = new Holder();
  return *h;
}

}  // namespace

base::Result<std::shared_ptr<const platform::kube::Client>> GetKubeClient() {
  Holder& h = TheHolder();
  std::lock_guard lock(h.mu);
  if (h.client != nullptr) return h.client;
  const platform::kube::InClusterSource source =
      h.source.has_value() ? *h.source : platform::kube::InClusterSource::FromEnvironment();
  base::Result<platform::kube::Config> config = platform::kube::InClusterConfig(source);
  if (!config.ok()) return config.error();
  base::Result<std::unique_ptr<platform::kube::Client>> client =
      platform::kube::Client::Create(*config);
  if (!client.ok()) return client.error();
  h.client = std::move(*client);
  return h.client;
}

void SetInClusterSource(platform::kube::InClusterSource source) {
  Holder& h = TheHolder();
  std::lock_guard lock(h.mu);
  h.source = std::move(source);
  // Callers holding the old client keep it alive through their own shared_ptr; the next
  // GetKubeClient builds from the new source.
  h.client = nullptr;
}

}  // namespace agent::kube
