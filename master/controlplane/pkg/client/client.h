#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "master/controlplane/pkg/config/config.h"
#include "platform/format/line_writer.h"
#include "platform/httpclient/client.h"
#include "platform/kube/client.h"
#include "platform/kube/config.h"

namespace controlplane::client {

// The time limit of one scrape request (connect plus the whole answer): 10 s, or one cycle when
// that is shorter, so a target that never answers cannot hold up the next cycle.
std::chrono::milliseconds ScrapeTimeLimit(const config::Configure& conf);

// The most body one scrape may hold; a longer answer fails its target for the cycle. Real
// API servers of large clusters answer a few MiB.
inline constexpr size_t kMaxScrapeBytes = 32u << 20;

// The etcd client: mutual TLS with the configured key pair and only the configured CA as
// roots. A key pair or CA file that cannot be loaded is logged and the client is made anyway;
// its requests then fail at the handshake.
std::unique_ptr<platform::httpclient::Client> NewEtcdClient(const config::Configure& conf,
                                                            platform::format::LineWriter& log);

// The scheduler client: TLS 1.3 at least and no server certificate check (schedulers serve
// self-signed certificates; the bearer token authenticates the probe).
std::unique_ptr<platform::httpclient::Client> NewSchedulerClient(const config::Configure& conf);

// The Kubernetes API clients: the cluster client, made on first need from the in-cluster
// configuration or else from kube_master_url and kube_config_path, then kept; and one client
// per API server endpoint, made from the in-cluster configuration with the host replaced.
// Thread-safe.
class KubeClients {
 public:
  KubeClients(const config::Configure& conf, platform::format::LineWriter& log,
              platform::kube::InClusterSource in_cluster);

  // The cluster client, or null when none can be made (the cause is logged; the next call
  // tries again). The client lives as long as this object.
  const platform::kube::Client* GetKubernetesClient();

  // A new client for the endpoint URL, or null (logged).
  std::shared_ptr<const platform::kube::Client> GetKubernetesClientForTarget(
      const std::string& url);

 private:
  const config::Configure& conf_;
  platform::format::LineWriter& log_;
  const platform::kube::InClusterSource in_cluster_;
  std::mutex mu_;
  std::unique_ptr<platform::kube::Client> apiClient_;  // guarded by mu_; fixed once set
};

}  // namespace controlplane::client
