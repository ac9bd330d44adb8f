#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/format/line_writer.h"
#include "platform/httpclient/client.h"
#include "platform/prom/metric_family.h"

namespace controlplane::scraper {

// One target's result: its URL and the families parsed from its exposition.
struct MetricsData {
  std::string Url;
  platform::prom::FamilyMap Metrics;
};

// The metric list of one family in a published cache. It keeps that cache alive, so it stays
// valid while the scraper publishes newer ones.
// Const methods may be called concurrently; anything else needs external synchronization.
class MetricList {
 public:
  MetricList() = default;
  MetricList(std::shared_ptr<const platform::prom::FamilyMap> owner,
             const std::vector<platform::prom::Metric>* metrics)
      : owner_(std::move(owner)), metrics_(metrics) {}

  bool empty() const { return size() == 0; }
  size_t size() const { return metrics_ == nullptr ? 0 : metrics_->size(); }
  const platform::prom::Metric* begin() const { return empty() ? nullptr : metrics_->data(); }
  const platform::prom::Metric* end() const { return begin() + size(); }

 private:
  std::shared_ptr<const platform::prom::FamilyMap> owner_;
  const std::vector<platform::prom::Metric>* metrics_ = nullptr;
};

// A scraper's cache: the merged family map of its last cycle, replaced whole by SetCache and
// read without a lock. A published map is never changed.
// Thread-safe.
class Cache {
 public:
  Cache();
  void SetCache(platform::prom::FamilyMap merged);
  // The family's metrics, or an empty list (found reports which).
  MetricList Find(const std::string& family, bool& found) const;

 private:
  std::atomic<std::shared_ptr<const platform::prom::FamilyMap>> map_;
};

// Appends the label instance=url at the end of the metric's labels.
void updateMetricWithLabel(platform::prom::Metric& metric, const std::string& url);

// Merges results in their order: every metric gets its target's instance label, and families
// of one name are concatenated (the first result's family keeps its name and type).
platform::prom::FamilyMap mergeMetricsData(std::vector<MetricsData> results);

// Runs `fetch` for every URL, each on its own task, and returns the results in the order the
// tasks finished (tasks that return none deliver nothing). Returns when all have finished.
std::vector<MetricsData> FetchAll(
    const std::vector<std::string>& urls,
    const std::function<std::optional<MetricsData>(const std::string& url)>& fetch);

// Runs `cycle` once, then at every firing of a timer of the given period that starts when the
// first cycle ends. Cycles never overlap; a firing missed during a long cycle starts the next
// one at once, further missed firings are dropped. Returns when `stop` is requested.
void RunPeriodically(std::chrono::milliseconds period, std::stop_token stop,
                     const std::function<void()>& cycle);

// Runs fn, logging and swallowing any exception, so that a bad pass never ends a scraper.
void Guarded(platform::format::LineWriter& log, const char* what, const std::function<void()>& fn);

// The most samples one scrape may hold; more fail the target for the cycle.
inline constexpr size_t kMaxScrapeSamples = 150000;

// One target's exposition as parsed: when the read broke off, only its complete lines; nothing
// when the answer passed a bound of one scrape (`refused` then says which).
struct Exposition {
  platform::prom::FamilyMap families;
  base::Status parsed;  // the parser's verdict on the lines it was given
  std::optional<base::Error> refused;
};
Exposition ParseExposition(const platform::httpclient::Response& response);

// The part of a body that ends with its last line feed.
std::string_view CompleteLines(std::string_view body);

// A short excerpt of a body for a log line: at most its first 256 bytes, every byte outside
// printable ASCII escaped (a final line feed is left out: the log line ends there).
std::string LoggedBody(std::string_view body);

}  // namespace controlplane::scraper
