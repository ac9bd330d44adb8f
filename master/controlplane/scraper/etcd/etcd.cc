/*
 * Fetches the metrics page of each configured etcd host and publishes the merged families as one
 * cache. Do runs collectMetrics periodically on loop_, and the same cycle can be run directly on a
 * caller's thread. GetCache reads what the last finished cycle published.
 */
#include "master/controlplane/scraper/etcd/etcd.h"


namespace controlplane::scraper::etcd {

Scraper::Scraper(const config::Configure& conf, const platform::httpclient::Client& client,
                 platform::format::LineWriter& log)
    : conf_(conf), client_(client), log_(log) {}

// loop_ is the last member, so it is destroyed, and thereby joined, before the cache its task
// writes to.
Scraper::~Scraper() { loop_.request_stop(); }

void Scraper::Do() {
  loop_ = std::jthread([this](std::stop_token stop) {
    RunPeriodically(std::chrono::seconds(conf_.Cycle), stop,
                    [this] { Guarded(log_, "etcd scrape cycle", [this] { collectMetrics(); }); });
  });
}

MetricList Scraper::GetCache(const std::string& family) const {
  bool found = false;
  MetricList list = etcdMetricsCache_.Find(family, found);
  if (!found && conf_.Debug) {
    log_.Println("cannot get metrics from cache, family name ", family, " is nil");
  }
  return list;
}

void Scraper::collectMetrics() {
  std::vector<std::string> urls;
  for (const std::string& host : conf_.EtcdHosts) {
    urls.push_back("https://" + host + ":" + conf_.EtcdPort + conf_.EtcdMetricsEndpoint);
  }
  std::vector<MetricsData> results =
      FetchAll(urls, [this](const std::string& url) { return fetchMetrics(url); });
  // A host whose fetch returned none is absent from the new cache; its old values are not carried
  // over.
  etcdMetricsCache_.SetCache(mergeMetricsData(std::move(results)));
}

std::optional<MetricsData> Scraper::fetchMetrics(const std::string& url) const {
  auto response = client_.Get(url);
  if (!response.ok()) {
    log_.Printf("Error making request: %v", response.error());
    return std::nullopt;
  }
  // A broken body is logged, and the part that did arrive is still parsed.
  if (response->body_error) log_.Printf("Error reading response body: %v", *response->body_error);
  Exposition exposition = ParseExposition(*response);
  if (!exposition.parsed.ok()) {
    log_.Printf("Error parsing response body: %v, %s", exposition.parsed.error(),
                LoggedBody(response->body));
  }
  if (exposition.refused) return std::nullopt;
  return MetricsData{url, std::move(exposition.families)};
}

}  // namespace controlplane::scraper::etcd
