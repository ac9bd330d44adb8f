#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "master/controlplane/pkg/client/client.h"
#include "master/controlplane/pkg/config/config.h"
#include "master/controlplane/pkg/token/token.h"
#include "master/controlplane/scraper/scrape.h"
#include "platform/format/line_writer.h"
#include "platform/httpclient/client.h"

namespace controlplane::scraper::scheduler {

// The families kept of each scheduler's exposition, in this order.
inline const std::vector<std::string> collectMetricsNames = {"scheduler_pending_pods",
                                                             "scheduler_preemption_attempts_total",
                                                             "scheduler_preemption_victims"};

struct SchedulerOptions {
  std::chrono::milliseconds reload_period = std::chrono::seconds(60);
  int port = 10259;  // the schedulers' secure metrics port
};

// The scheduler scraper. A tracking task lists the pods of "kube-system" labelled
// "component=kube-scheduler" at start and every reload period and keeps their IPs (a failed
// list keeps the last good table); every cycle fetches "https://" IP ":10259/metrics" of each
// with the bearer token, keeps the three families and publishes the merged result.
// Thread-safe.
class Scraper {
 public:
  // The references must outlive the scraper.
  Scraper(const config::Configure& conf, client::KubeClients& clients, token::TokenSource& tokens,
          const platform::httpclient::Client& client, platform::format::LineWriter& log,
          SchedulerOptions options = {});
  ~Scraper();

  // Starts the pod tracking and the scrape loop and returns at once.
  void Do();
  // That family's metrics in the current cache, or an empty list (a miss is always logged).
  MetricList GetCache(const std::string& family) const;
  // The non-empty pod IPs of the address table, in no fixed order.
  std::vector<std::string> GetSchedulerPodIps() const;
  // One reload of the address table and one scrape cycle, on the calling thread.
  void reloadSchedulerInfo();
  void collectMetrics();

 private:
  void StartTrackingSchedulerPod(std::stop_token stop);
  std::optional<MetricsData> fetchMetrics(const std::string& url);

  const config::Configure& conf_;
  client::KubeClients& clients_;
  token::TokenSource& tokens_;
  const platform::httpclient::Client& client_;
  platform::format::LineWriter& log_;
  const SchedulerOptions options_;
  // pod name -> pod IP (empty while the pod has none); replaced whole
  std::atomic<std::shared_ptr<const std::map<std::string, std::string>>> schedulerPodIpCache_;
  Cache currentSchedulerMetricsCache_;
  std::jthread tracking_;
  std::jthread loop_;
};

}  // namespace controlplane::scraper::scheduler
