/*
 * Finds the kube-scheduler pods and scrapes their metrics, in two background loops that meet in
 * one atomically replaced address table. The tracking loop fills the table from the API server;
 * the scrape loop turns its addresses into URLs, fetches them in parallel and publishes the merged
 * families for GetCache. Both loops start together, so a scrape that overtakes the first reload
 * sees no targets and publishes an empty cache until the next cycle.
 */
#include "master/controlplane/scraper/scheduler/scheduler.h"

#include <algorithm>
#include <mutex>

#include "platform/httpclient/url.h"

namespace controlplane::scraper::scheduler {

using PodTable = std::map<std::string, std::string>;

// The table starts as an empty map, not a null pointer, because readers dereference it unchecked.
Scraper::Scraper(const config::Configure& conf, client::KubeClients& clients,
                 token::TokenSource& tokens, const platform::httpclient::Client& client,
                 platform::format::LineWriter& log, SchedulerOptions options)
    : conf_(conf),
      clients_(clients),
      tokens_(tokens),
      client_(client),
      log_(log),
      options_(options),
      schedulerPodIpCache_(std::make_shared<const PodTable>()) {}

// Both loops are told to stop before either is joined, so they wind down side by side. The threads
// are the last members and are therefore joined before the cache and table they use are destroyed;
// a running cycle is finished first.
Scraper::~Scraper() {
  loop_.request_stop();
  tracking_.request_stop();
}

void Scraper::Do() {
  tracking_ = std::jthread([this](std::stop_token stop) { StartTrackingSchedulerPod(stop); });
  loop_ = std::jthread([this](std::stop_token stop) {
    RunPeriodically(std::chrono::seconds(conf_.Cycle), stop, [this] {
      Guarded(log_, "kube-scheduler scrape cycle", [this] { collectMetrics(); });
    });
  });
}

void Scraper::StartTrackingSchedulerPod(std::stop_token stop) {
  bool first = true;
  RunPeriodically(options_.reload_period, stop, [&] {
    Guarded(log_, "kube-scheduler pod tracking", [this] { reloadSchedulerInfo(); });
    if (!first) return;
    first = false;
    // Success means the table has an entry, even one whose IP is still empty. A failed list and a
    // list without pods both count as failure.
    log_.Println(schedulerPodIpCache_.load()->empty()
                     ? "IP tracking of kube-scheduler was failed."
                     : "IP tracking of kube-scheduler was successful.");
  });
}

void Scraper::reloadSchedulerInfo() {
  const platform::kube::Client* api = clients_.GetKubernetesClient();
  if (api == nullptr) {
    log_.Printf("InitializeInformer error getting client: %v\n", nullptr);
    return;
  }
  auto pods = api->ListPods("kube-system", "component=kube-scheduler");
  if (!pods.ok()) {
    // One failed list must not publish an empty target table for a whole period.
    log_.Printf("Error getting kube-scheduler pods: %v\n", pods.error());
    return;
  }
  auto table = std::make_shared<PodTable>();
  for (const platform::kube::Pod& pod : pods->items) (*table)[pod.metadata.name] = pod.status.pod_ip;
  // Stored only when complete; a reader holding the previous table keeps it alive until done.
  schedulerPodIpCache_.store(std::move(table));
}

std::vector<std::string> Scraper::GetSchedulerPodIps() const {
  std::vector<std::string> ips;
  // Held for the whole loop: a range-for over `*load()` drops the pointer before the loop runs.
  const auto table = schedulerPodIpCache_.load();
  for (const auto& [name, ip] : *table) {
    if (!ip.empty()) ips.push_back(ip);
  }
  return ips;
}

MetricList Scraper::GetCache(const std::string& family) const {
  bool found = false;
  MetricList list = currentSchedulerMetricsCache_.Find(family, found);
  if (!found) log_.Println("Cannot get metrics from cache, family name", family, "is nil");
  return list;
}

void Scraper::collectMetrics() {
  std::vector<std::string> urls;
  for (const std::string& ip : GetSchedulerPodIps()) {
    urls.push_back("https://" + ip + ":" + std::to_string(options_.port) + "/metrics");
  }
  std::vector<MetricsData> results =
      FetchAll(urls, [this](const std::string& url) { return fetchMetrics(url); });
  currentSchedulerMetricsCache_.SetCache(mergeMetricsData(std::move(results)));
}

// FetchAll calls this from one thread per URL, so tokens_ and client_ are used concurrently.
std::optional<MetricsData> Scraper::fetchMetrics(const std::string& url) {
  std::string token = tokens_.GetServiceAccountTokenFromSecrets();
  if (auto parsed_url = platform::httpclient::ParseUrl(url); !parsed_url.ok()) {
    log_.Printf("Cannot create request: %v\n", parsed_url.error());
    return std::nullopt;
  }
  auto response = client_.Get(url, {{"Authorization", "Bearer " + token}});
  if (!response.ok()) {
    log_.Printf("Error sending request: %v\n", response.error());
    return std::nullopt;
  }
  // Not a reason to give up: ParseExposition still reads the complete lines that arrived.
  if (response->body_error) log_.Printf("Error reading response body: %v", *response->body_error);
  Exposition exposition = ParseExposition(*response);
  MetricsData data{url, {}};
  for (const std::string& name : collectMetricsNames) {
    auto it = exposition.families.find(name);
    if (it != exposition.families.end()) data.Metrics.emplace(name, std::move(it->second));
  }
  if (!exposition.parsed.ok()) {
    log_.Printf("Error parsing response body: %v, %s", exposition.parsed.error(),
                LoggedBody(response->body));
  }
  // A refused exposition costs the target its whole result, while a plain parse error still
  // returns the families read before it.
  if (exposition.refused) return std::nullopt;
  return data;
}

}  // namespace controlplane::scraper::scheduler
