/*
 * Hands out a Kubernetes client to the handlers. An installed getter takes precedence over the
 * cached client; without one, the cache is read first without a lock and filled under g_create_mu,
 * so racing first calls build a single client.
 */
#include "node/nodeprobe/handler/kube_client.h"

#include <atomic>
#include <mutex>

#include "node/nodeprobe/pkg/config/config.h"

namespace nodeprobe::handler {

using base::Result;
using ClientPtr = std::shared_ptr<const platform::kube::Client>;

namespace {

std::mutex g_getter_mu;
KubeClientGetter g_getter;  // guarded by g_getter_mu
std::mutex g_create_mu;
std::atomic<ClientPtr> g_client;  // written under g_create_mu

Result<ClientPtr> CreateClient() {
  Result<platform::kube::Config> config =
      platform::kube::InClusterConfig(platform::kube::InClusterSource::FromEnvironment());
  if (!config.ok()) {
    std::shared_ptr<const config::Config> conf = config::GetConfig();
    // Reached only when the in-cluster configuration fails; that first error is dropped, and the
    // caller sees the one from the flags.
    config = platform::kube::ConfigFromFlags(conf->KubeMasterUrl, conf->KubeConfigPath);
    if (!config.ok()) return config.error();
  }
  Result<std::unique_ptr<platform::kube::Client>> client = platform::kube::Client::Create(*config);
  if (!client.ok()) return client.error();
  return ClientPtr(std::move(*client));
}

}  // namespace

Result<ClientPtr> KubernetesClient() {
  KubeClientGetter getter;
  {
    // The getter is copied so that it runs outside the lock; one that called
    // SetKubernetesClientGetter would otherwise deadlock.
    std::lock_guard lock(g_getter_mu);
    getter = g_getter;
  }
  if (getter) return getter();
  if (ClientPtr c = g_client.load()) return c;
  std::lock_guard lock(g_create_mu);
  if (ClientPtr c = g_client.load()) return c;  // made by a racing first call meanwhile
  Result<ClientPtr> made = CreateClient();
  if (made.ok()) g_client.store(*made);
  return made;
}

void SetKubernetesClientGetter(KubeClientGetter getter) {
  std::lock_guard lock(g_getter_mu);
  g_getter = std::move(getter);
}

}  // namespace nodeprobe::handler
