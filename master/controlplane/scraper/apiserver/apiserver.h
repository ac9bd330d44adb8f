#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "master/controlplane/pkg/client/client.h"
#include "master/controlplane/pkg/config/config.h"
#include "master/controlplane/scraper/scrape.h"
#include "platform/format/line_writer.h"
#include "platform/kube/informer.h"

namespace controlplane::scraper::apiserver {

// What is kept of one Endpoints object: its "https" URLs in order and, for the API servers'
// own object ("kubernetes" in "default"), one API client per URL.
struct SimpleEndpointInfo {
  std::string Name;
  std::string Namespace;
  std::vector<std::string> Urls;
  std::map<std::string, std::shared_ptr<const platform::kube::Client>> TargetClient;
};

// The API server scraper. It watches the Endpoints objects of all namespaces in the background
// and, once the first complete list is in, every cycle fetches "/metrics" from each URL of the
// Endpoints "kubernetes" in namespace "default" through that URL's client and publishes the
// merged families. Other objects never become targets, and deleting one touches only its entry.
// Thread-safe.
class Scraper {
 public:
  // `conf`, `clients` and `log` must outlive the scraper.
  Scraper(const config::Configure& conf, client::KubeClients& clients,
          platform::format::LineWriter& log, platform::kube::InformerOptions informer_options = {});
  ~Scraper();

  // Starts the watch and the loop task in the background and returns at once.
  void Do();
  MetricList GetCache(const std::string& family) const;
  std::optional<SimpleEndpointInfo> GetEndpointsByName(const std::string& ns,
                                                       const std::string& name) const;
  // One cycle, on the calling thread.
  void collectMetrics();
  // The watch callbacks.
  void updateURLs(const nlohmann::json& object);
  void deleteEndpoints(const nlohmann::json& object);

 private:
  // None when the answer passed a bound of one scrape.
  std::optional<MetricsData> fetchMetricsFromPod(const platform::kube::Client& client,
                                                 const std::string& url) const;
  void Run(std::stop_token stop);

  const config::Configure& conf_;
  client::KubeClients& clients_;
  platform::format::LineWriter& log_;
  platform::kube::InformerOptions informer_options_;
  mutable std::shared_mutex endpointsMapLock_;
  // (namespace, name) -> record; guarded by endpointsMapLock_
  std::map<std::pair<std::string, std::string>, SimpleEndpointInfo> endPointsMap_;
  Cache apiserverMetricsCache_;
  std::unique_ptr<platform::kube::Informer> informer_;  // made and started by the loop task
  std::jthread loop_;
};

}  // namespace controlplane::scraper::apiserver
