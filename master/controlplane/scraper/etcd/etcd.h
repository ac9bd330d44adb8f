#pragma once

#include <optional>
#include <string>
#include <thread>

#include "master/controlplane/pkg/config/config.h"
#include "master/controlplane/scraper/scrape.h"
#include "platform/format/line_writer.h"
#include "platform/httpclient/client.h"

namespace controlplane::scraper::etcd {

// The etcd scraper: every cycle it fetches "https://" host ":" port endpoint of every
// EtcdHosts entry over mutual TLS, in parallel, and publishes the merged families.
// Thread-safe.
class Scraper {
 public:
  // `conf`, `client` and `log` must outlive the scraper.
  Scraper(const config::Configure& conf, const platform::httpclient::Client& client,
          platform::format::LineWriter& log);
  ~Scraper();

  // Starts the loop task (a cycle at once, then one per Cycle seconds) and returns.
  void Do();
  // That family's metrics in the current cache, or an empty list.
  MetricList GetCache(const std::string& family) const;
  // One cycle, on the calling thread.
  void collectMetrics();

 private:
  std::optional<MetricsData> fetchMetrics(const std::string& url) const;

  const config::Configure& conf_;
  const platform::httpclient::Client& client_;
  platform::format::LineWriter& log_;
  Cache etcdMetricsCache_;
  std::jthread loop_;
};

}  // namespace controlplane::scraper::etcd
