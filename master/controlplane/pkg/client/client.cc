/*
 * Makes the HTTP clients for etcd and the scheduler and the Kubernetes API clients, giving those
 * used for scraping the same time and size limits. KubeClients tries the in-cluster configuration
 * first; the cluster client can fall back to a kubeconfig, endpoint clients cannot. Failures are
 * reported through the log and a null result rather than thrown, except for etcd certificate
 * files, where the client is still returned.
 */
#include "master/controlplane/pkg/client/client.h"

#include <algorithm>

namespace controlplane::client {

using platform::kube::Config;
using Result = base::Result<Config>;

std::chrono::milliseconds ScrapeTimeLimit(const config::Configure& conf) {
  // The explicit type converts both durations to milliseconds, since std::min needs one common
  // type. A cycle of 5 gives 5000 ms, a cycle of 60 gives 10000 ms.
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(10),
                                             std::chrono::seconds(conf.Cycle));
}

std::unique_ptr<platform::httpclient::Client> NewEtcdClient(const config::Configure& conf,
                                                            platform::format::LineWriter& log) {
  platform::httpclient::Options options;
  options.time_limit = ScrapeTimeLimit(conf);
  options.max_body_bytes = kMaxScrapeBytes;
  auto client = std::make_unique<platform::httpclient::Client>(options);
  base::Status pair =
      client->UseKeyPairFiles(conf.EtcdClientCertPath, conf.EtcdClientKeyPath);
  if (!pair.ok()) log.Printf("Error loading key pair: %v", pair.error());
  base::Status ca = client->AddCaFile(conf.EtcdCaCertPath);
  if (!ca.ok()) log.Printf("Error reading CA certificate: %v", ca.error());
  return client;
}

std::unique_ptr<platform::httpclient::Client> NewSchedulerClient(const config::Configure& conf) {
  platform::httpclient::Options options;
  options.min_tls13 = true;
  options.verify_peer = conf.KubeSchedulerTlsVerify;
  options.time_limit = ScrapeTimeLimit(conf);
  options.max_body_bytes = kMaxScrapeBytes;
  return std::make_unique<platform::httpclient::Client>(options);
}

KubeClients::KubeClients(const config::Configure& conf, platform::format::LineWriter& log,
                         platform::kube::InClusterSource in_cluster)
    : conf_(conf), log_(log), in_cluster_(std::move(in_cluster)) {}

const platform::kube::Client* KubeClients::GetKubernetesClient() {
  // Held through the whole construction, so concurrent first callers wait and then share one
  // client. The raw pointer stays valid after unlocking because apiClient_ is never replaced once
  // set.
  std::lock_guard<std::mutex> lock(mu_);
  if (apiClient_) return apiClient_.get();
  Result config = platform::kube::InClusterConfig(in_cluster_);
  if (!config.ok()) {
    // Overwrites the in-cluster error, so when both ways fail the log names just the kubeconfig
    // cause.
    config = platform::kube::ConfigFromFlags(conf_.KubeMasterUrl, conf_.KubeConfigPath);
    if (!config.ok()) {
      log_.Printf("error getting out-of-cluster config: %v\n", config.error());
      log_.Printf("try load client from default cluster config . . .\n");
      return nullptr;
    }
  }
  auto client = platform::kube::Client::Create(*config);
  if (!client.ok()) {
    log_.Printf("error creating clientset: %v\n", client.error());
    return nullptr;
  }
  log_.Printf("success load client from default cluster config\n");
  apiClient_ = std::move(*client);
  return apiClient_.get();
}

// Takes no lock: it reads members that are fixed after construction and builds a separate client
// on each call, which the caller shares in owning.
std::shared_ptr<const platform::kube::Client> KubeClients::GetKubernetesClientForTarget(
    const std::string& url) {
  Result config = platform::kube::InClusterConfig(in_cluster_);
  if (!config.ok()) {
    // Outside a cluster this fails on each call, so the line is written just in debug mode; a
    // failed Create below is logged regardless.
    if (conf_.Debug) log_.Printf("error creating clientset: %v\n", config.error());
    return nullptr;
  }
  // Replaces the host alone; the credentials of the in-cluster configuration go along to the
  // endpoint.
  config->host = url;
  if (!conf_.KubeClientTlsVerify) {
    config->insecure = true;
    config->ca_file.clear();
    config->ca_data.clear();
  }
  if (conf_.Debug) log_.Printf("creating clientset: %v\n", url);
  platform::kube::ClientOptions options;
  options.time_limit = ScrapeTimeLimit(conf_);
  options.max_body_bytes = kMaxScrapeBytes;
  auto client = platform::kube::Client::Create(*config, options);
  if (!client.ok()) {
    log_.Printf("error creating clientset: %v\n", client.error());
    return nullptr;
  }
  if (conf_.Debug) log_.Printf("success load client from default cluster config\n");
  return std::shared_ptr<const platform::kube::Client>(std::move(*client));
}

}  // namespace controlplane::client
