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

// The answer records; JSON keys in field order. Text fields are label values, numbers 64-bit
// floats (null when not finite), counts unsigned integers.
struct EtcdServerHasLeader {
  double Gauge = 0;
  std::string Instance;
};
struct EtcdServerLeaderChangesSeenTotal {
  double Counter = 0;
  std::string Instance;
};
struct EtcdServerProposalsCommittedTotal {
  double Gauge = 0;
  std::string Instance;
};
struct EtcdServerProposalsAppliedTotal {
  double Gauge = 0;
  std::string Instance;
};
struct GoGoroutines {
  double Gauge = 0;
  std::string Instance;
};
struct GoThreads {
  double Gauge = 0;
  std::string Instance;
};
struct ApiserverAuditLevelTotal {
  std::string Level, Instance;
  double Counter = 0;
};
struct ApiserverCurrentInflightRequests {
  std::string RequestKind;
  double Gauge = 0;
  std::string Instance;
};
struct ApiServerRequestTotal {
  std::string Code, Component, DryRun, Group, Resource, Scope, Subresource, Verb, Version, Instance;
  double Counter = 0;
};

// The nine labels shared by the API server request-duration records.
struct ApiserverRequestDurationLabels {
  std::string Component, DryRun, Group, Resource, Scope, Subresource, Verb, Version, Instance;
};
struct ApiserverRequestDurationSecondsBucket {
  ApiserverRequestDurationLabels Labels;
  std::string Le;
  uint64_t CumulativeCount = 0;
};
struct ApiserverRequestDurationSecondsCount {
  ApiserverRequestDurationLabels Labels;
  uint64_t SampleCount = 0;
};
struct ApiserverRequestDurationSecondsSum {
  ApiserverRequestDurationLabels Labels;
  double SampleSum = 0;
};
struct ApiserverRequestDurationSeconds {
  std::vector<ApiserverRequestDurationSecondsBucket> Buckets;
  std::vector<ApiserverRequestDurationSecondsCount> Count;
  std::vector<ApiserverRequestDurationSecondsSum> Sum;
};

struct EtcdRequestDurationLabels {
  std::string Operation, Type, Instance;
};
struct EtcdRequestDurationSecondsBucket {
  EtcdRequestDurationLabels Labels;
  std::string Le;
  uint64_t CumulativeCount = 0;
};
struct EtcdRequestDurationSecondsCount {
  EtcdRequestDurationLabels Labels;
  uint64_t SampleCount = 0;
};
struct EtcdRequestDurationSecondsSum {
  EtcdRequestDurationLabels Labels;
  double SampleSum = 0;
};
struct EtcdRequestDurationSeconds {
  std::vector<EtcdRequestDurationSecondsBucket> Buckets;
  std::vector<EtcdRequestDurationSecondsCount> Count;
  std::vector<EtcdRequestDurationSecondsSum> Sum;
};

struct KubeSchedulerByInstance {
  double SchedulerPendingPodsActive = 0;
  double SchedulerPendingPodsBackoff = 0;
  double SchedulerPendingPodsGated = 0;
  double SchedulerPendingPodsUnschedulable = 0;
  double SchedulerPreemptionAttemptsTotal = 0;
  uint64_t SchedulerPreemptionVictimCount = 0;
  std::string Instance;
};

// A histogram bucket's upper bound as "le": plain decimal with the fewest digits that read
// back to the same value, never an exponent; "+Inf" for the infinite bound.
std::string FormatLe(double upper_bound);

// Where the handlers read: family name -> that family's metrics in a scraper's cache.
using CacheReader = std::function<scraper::MetricList(const std::string& family)>;

// The twelve handlers. They only read the caches; every answer has status 200.
// Thread-safe.
class Handlers {
 public:
  // Readers of the groups that are not enabled may be empty. The references must outlive this.
  Handlers(const config::Configure& conf, platform::format::LineWriter& log, CacheReader etcd,
           CacheReader apiserver, CacheReader scheduler);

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
  // Writes one record per metric of the family; logs the answer under `title` (debug) when set.
  template <typename Record>
  void List(platform::http::Response& res, const CacheReader& cache, const char* family,
            Record (*make)(const platform::prom::Metric&), const char* title) const;
  void Answer(platform::http::Response& res, platform::json::Writer& w, const char* title) const;

  const config::Configure& conf_;
  platform::format::LineWriter& log_;
  CacheReader etcd_;
  CacheReader apiserver_;
  CacheReader scheduler_;
};

}  // namespace controlplane::router
