#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "master/controlplane/pkg/config/config.h"
#include "master/controlplane/scraper/scrape.h"
#include "platform/format/line_writer.h"
#include "platform/http/message.h"
#include "platform/json/writer.h"

namespace controlplane::router {

// Which scraper's cache a route reads.
enum class Source { kApiserver, kEtcd, kScheduler };

// How a route answers: a list with one record per metric (`columns` in JSON key order: a label
// name gives that label's value, "gauge" or "counter" the metric's value of that kind, 0 for a
// metric of another kind, null when not finite), a histogram as three lists of `columns` (the
// labels) with "le" and "cumulative_count", "sample_count" or "sample_sum", or the scheduler's
// record per instance.
enum class Shape { kList, kHistogram, kScheduler };

// One route of the answer table.
struct RouteSpec {
  const char* path;
  const char* family;
  Source source;
  Shape shape;
  std::vector<const char*> columns;
  // Debug line title of the answer, or null.
  const char* title;
};

// Every route, by group (API server, etcd, scheduler) in serving order.
const std::vector<RouteSpec>& Routes();

// A histogram bucket's upper bound as "le": plain decimal with the fewest digits that read
// back to the same value, never an exponent; "+Inf" for the infinite bound.
std::string FormatLe(double upper_bound);

// Where the handlers read: family name -> that family's metrics in a scraper's cache.
using CacheReader = std::function<scraper::MetricList(const std::string& family)>;

// The handlers of the route table. They only read the caches; every answer has status 200.
// Thread-safe.
class Handlers {
 public:
  // Readers of the groups that are not enabled may be empty. The references must outlive this.
  Handlers(const config::Configure& conf, platform::format::LineWriter& log, CacheReader etcd,
           CacheReader apiserver, CacheReader scheduler);

  // Answers one route of Routes().
  void Serve(const RouteSpec& route, platform::http::Response& res) const;

  // The routes by name, each serving its row of Routes().
  void GetEtcdServerHasLeader(platform::http::Response& res) const;
  void GetEtcdServerLeaderChangesSeenTotal(platform::http::Response& res) const;
  void GetEtcdServerProposalsCommittedTotal(platform::http::Response& res) const;
  void GetEtcdServerProposalsAppliedTotal(platform::http::Response& res) const;
  void GetGoGoroutines(platform::http::Response& res) const;
  void GetGoThreads(platform::http::Response& res) const;
  void GetApiserverCurrentInflightRequest(platform::http::Response& res) const;
  void GetApiserverAuditLevelTotal(platform::http::Response& res) const;
  void GetApiserverRequestTotal(platform::http::Response& res) const;
  void GetApiserverRequestDurationSeconds(platform::http::Response& res) const;
  void GetEtcdRequestDurationSeconds(platform::http::Response& res) const;
  void GetMetrics(platform::http::Response& res) const;

 private:
  const CacheReader& CacheOf(Source source) const;
  void ServePath(const char* path, platform::http::Response& res) const;
  void WriteScheduler(platform::json::Writer& w) const;
  void Answer(platform::http::Response& res, platform::json::Writer& w, const char* title) const;

  const config::Configure& conf_;
  platform::format::LineWriter& log_;
  CacheReader etcd_;
  CacheReader apiserver_;
  CacheReader scheduler_;
};

}  // namespace controlplane::router
