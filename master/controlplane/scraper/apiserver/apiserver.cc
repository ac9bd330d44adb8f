/*
 * Keeps a map of Endpoints records up to date from a watch and scrapes the API servers listed in
 * one of them. Do starts the loop task, which creates the informer, waits for its first complete
 * list and then runs collectMetrics periodically. The informer's callbacks write the map under an
 * exclusive lock, while a cycle works on a copy of the record, so no lock is held during the
 * network calls. Each completed cycle hands one merged result to the cache, from which GetCache
 * answers.
 */
#include "master/controlplane/scraper/apiserver/apiserver.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/ipv6/is_ipv6.h"
#include "platform/kube/objects.h"

namespace controlplane::scraper::apiserver {
namespace {

constexpr char kTargetNamespace[] = "default";
constexpr char kTargetName[] = "kubernetes";

// A short dump of a family map for the debug lines: each family with its metric count.
std::string Dump(const platform::prom::FamilyMap& families) {
  std::string out = "map[";
  for (const auto& [name, family] : families) {
    // "map[" is four characters long, so the space is left out before the first family. Families a
    // with 2 metrics and b with 1 give "map[a:2 b:1]".
    if (out.size() > 4) out += ' ';
    out += name + ":" + std::to_string(family.metrics.size());
  }
  return out + "]";
}

}  // namespace

Scraper::Scraper(const config::Configure& conf, client::KubeClients& clients,
                 platform::format::LineWriter& log,
                 platform::kube::InformerOptions informer_options)
    : conf_(conf), clients_(clients), log_(log), informer_options_(std::move(informer_options)) {}

// The loop task creates informer_, so it must have ended before the pointer is touched here. The
// informer goes next, while the map and the lock its callbacks use still exist.
Scraper::~Scraper() {
  loop_.request_stop();
  if (loop_.joinable()) loop_.join();
  informer_.reset();
}

void Scraper::Do() {
  loop_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Scraper::Run(std::stop_token stop) {
  const platform::kube::Client* api = clients_.GetKubernetesClient();
  // Without a client there is no watch, but the cycles still run; they find no record and leave
  // the cache alone.
  if (api == nullptr) {
    log_.Printf("InitializeInformer error getting client: %v\n", nullptr);
  } else {
    platform::kube::InformerHandlers handlers{
        [this](const nlohmann::json& o) { updateURLs(o); },
        [this](const nlohmann::json&, const nlohmann::json& o) { updateURLs(o); },
        [this](const nlohmann::json& o) { deleteEndpoints(o); }};
    platform::kube::InformerOptions options = informer_options_;
    // A caller's own error callback takes precedence; the logging one is just the default.
    if (!options.on_error) {
      options.on_error = [this](const base::Error& e) {
        log_.Printf("Endpoints watch error: %v", e);
      };
    }
    informer_ = std::make_unique<platform::kube::Informer>(*api, "/api/v1/endpoints",
                                                           std::move(handlers), options);
    informer_->Start();
    // Waiting in slices of 200 ms lets a stop request end the task even when the first list never
    // arrives.
    while (!stop.stop_requested() && !informer_->WaitForSync(std::chrono::milliseconds(200))) {
    }
  }
  if (stop.stop_requested()) return;
  RunPeriodically(std::chrono::seconds(conf_.Cycle), stop, [this] {
    Guarded(log_, "kube-apiserver scrape cycle", [this] { collectMetrics(); });
  });
}

// Serves both added and changed objects: the record is built anew from the whole object and
// replaces the old one, so addresses that have gone disappear with it.
void Scraper::updateURLs(const nlohmann::json& object) {
  auto parsed = platform::kube::ParseEndpoints(object);
  if (!parsed.ok()) {
    log_.Println("Object is not an Endpoints");
    return;
  }
  const platform::kube::Endpoints& e = *parsed;
  bool target = e.metadata.name == kTargetName && e.metadata.namespace_ == kTargetNamespace;
  SimpleEndpointInfo info{e.metadata.name, e.metadata.namespace_, {}, {}};
  std::unique_lock<std::shared_mutex> lock(endpointsMapLock_);
  for (const platform::kube::EndpointSubset& subset : e.subsets) {
    for (const platform::kube::EndpointAddress& address : subset.addresses) {
      for (const platform::kube::EndpointPort& port : subset.ports) {
        // The port name must match exactly, including case; "HTTPS" is passed over.
        if (port.name != "https") continue;
        std::string host =
            platform::ipv6::IsIPv6(address.ip) ? "[" + address.ip + "]" : address.ip;
        std::string url = "https://" + host + ":" + std::to_string(port.port);
        info.Urls.push_back(url);
        if (!target) continue;
        auto client = clients_.GetKubernetesClientForTarget(url);
        if (client == nullptr) {
          // The URL stays in Urls without a client, which makes collectMetrics skip its cycles
          // until a later event replaces the record.
          log_.Printf("error getting client: done=%v, err=%v \n", false, nullptr);
        } else {
          info.TargetClient[url] = std::move(client);
        }
      }
    }
  }
  // The key is copied from info before the assignment moves its strings away.
  endPointsMap_[{info.Namespace, info.Name}] = std::move(info);
}

void Scraper::deleteEndpoints(const nlohmann::json& object) {
  auto meta = platform::kube::ParseObjectMeta(object);
  if (!meta.ok()) return;
  std::unique_lock<std::shared_mutex> lock(endpointsMapLock_);
  // Erasing an absent key does nothing. The metrics cache is not touched, so the last published
  // families stay readable after the target object is deleted.
  endPointsMap_.erase({meta->namespace_, meta->name});
}

std::optional<SimpleEndpointInfo> Scraper::GetEndpointsByName(const std::string& ns,
                                                              const std::string& name) const {
  std::shared_lock<std::shared_mutex> lock(endpointsMapLock_);
  auto it = endPointsMap_.find({ns, name});
  if (it == endPointsMap_.end()) return std::nullopt;
  // Returns a copy, whose shared pointers keep the clients alive even if the record is replaced or
  // erased meanwhile.
  return it->second;
}

MetricList Scraper::GetCache(const std::string& family) const {
  bool found = false;
  MetricList list = apiserverMetricsCache_.Find(family, found);
  if (!found && conf_.Debug) {
    log_.Println("can not get metrics from cache, family name ", family, " is nil");
  }
  return list;
}

void Scraper::collectMetrics() {
  std::optional<SimpleEndpointInfo> info = GetEndpointsByName(kTargetNamespace, kTargetName);
  if (!info) {
    if (conf_.Debug) log_.Println("GetEndpointsByName(kubernetes)=nil");
    return;
  }
  // The cycle is all or nothing: one URL without a client ends it before SetCache, and the
  // previous families stay. This check also guarantees that at(url) below finds its entry.
  for (const std::string& url : info->Urls) {
    if (!info->TargetClient.contains(url)) {
      if (conf_.Debug) log_.Printf("targetClients[%v]=nil \n", url);
      return;
    }
  }
  std::vector<MetricsData> results = FetchAll(info->Urls, [&](const std::string& url) {
    return fetchMetricsFromPod(*info->TargetClient.at(url), url);
  });
  apiserverMetricsCache_.SetCache(mergeMetricsData(std::move(results)));
}

std::optional<MetricsData> Scraper::fetchMetricsFromPod(const platform::kube::Client& client,
                                                        const std::string& url) const {
  MetricsData data{url, {}};
  auto response = client.GetRaw("/metrics");
  Exposition exposition;
  if (!response.ok()) {
    if (conf_.Debug) log_.Printf("error getting metrics: %v\n", response.error());
  } else {
    // An error while reading the body takes precedence over the status. Integer division keeps 200
    // to 299 as success, so 304 gives 3 and counts as a failure.
    std::optional<base::Error> failure = response->body_error;
    if (!failure && response->status / 100 != 2) {
      failure = base::Error("the server answered with status " +
                                    std::to_string(response->status));
    }
    if (failure && conf_.Debug) log_.Printf("error getting metrics: %v\n", *failure);
    // A failure above is only logged; whatever body arrived is still parsed. When the request
    // itself failed, this step is skipped and the URL is returned with empty families.
    exposition = ParseExposition(*response);
  }
  if (!exposition.parsed.ok() && conf_.Debug) {
    log_.Printf("error parsing metrics: %v\n", exposition.parsed.error());
  }
  if (exposition.refused) {
    // A bound of one scrape is no target error of the usual kind: it is logged without Debug.
    log_.Printf("error getting metrics: %v\n", *exposition.refused);
    return std::nullopt;
  }
  data.Metrics = std::move(exposition.families);
  if (conf_.Debug) {
    log_.Println("update raw metrics cache", "apiServerURL=", url,
                 "datetime=", static_cast<int64_t>(std::time(nullptr)));
    log_.Println("update raw metrics cache", "apiServerURL=", url, "data=", Dump(data.Metrics));
  }
  return data;
}

}  // namespace controlplane::scraper::apiserver
