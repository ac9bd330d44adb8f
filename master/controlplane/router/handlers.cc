/*
 * Turns cached metrics into JSON answers, driven by one table of routes. A request enters through
 * Serve with its row, or through a named method that finds the row by path. The row's source picks
 * the cache reader, its shape picks the function that fills a fresh JSON writer, and Answer logs
 * and sends the text. The scheduler route differs: it joins three metric families into one record
 * per instance. Calls share only the configuration, the log and the readers, and each builds its
 * answer in locals.
 */
#include "master/controlplane/router/handlers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "master/controlplane/router/internal/write_json.h"

namespace controlplane::router {
namespace {

using internal::Number;
using platform::json::Writer;
using platform::prom::Metric;
using platform::prom::MetricType;

const std::vector<const char*> kApiserverLabels = {
    "component", "dry_run", "group", "resource", "scope", "subresource", "verb", "version",
    "instance"};
const std::vector<const char*> kEtcdLabels = {"operation", "type", "instance"};

// A missing label reads as empty text, so every record of a route has the same keys. A request
// sample without "subresource" still gets "subresource":"".
std::string Label(const Metric& m, const std::string& name) {
  const std::string* v = m.FindLabel(name);
  return v == nullptr ? "" : *v;
}

// A metric of another kind than the one asked for reads as 0.
double Gauge(const Metric& m) { return m.type == MetricType::kGauge ? m.value : 0; }
double Counter(const Metric& m) { return m.type == MetricType::kCounter ? m.value : 0; }
// Returns a reference, so the fallback for a metric of another kind is a static object that
// outlives the call.
const platform::prom::Histogram& HistogramOf(const Metric& m) {
  static const platform::prom::Histogram kNone;
  return m.type == MetricType::kHistogram ? m.histogram : kNone;
}

// The order of `columns` is the order of the JSON keys. With level, instance, counter, a counter
// of 1.5e+06 labelled level="Metadata" becomes "level":"Metadata", then its instance, then
// "counter":1500000. The words "gauge" and "counter" select the value, so a label with either name
// cannot be listed as a column.
void WriteColumns(Writer& w, const Metric& m, const std::vector<const char*>& columns) {
  for (const char* column : columns) {
    if (std::strcmp(column, "gauge") == 0) {
      Number(w, column, Gauge(m));
    } else if (std::strcmp(column, "counter") == 0) {
      Number(w, column, Counter(m));
    } else {
      w.Member(column, Label(m, column));
    }
  }
}

void WriteList(Writer& w, const scraper::MetricList& metrics,
               const std::vector<const char*>& columns) {
  w.BeginArray();
  for (const Metric& m : metrics) {
    w.BeginObject();
    WriteColumns(w, m, columns);
    w.EndObject();
  }
  w.EndArray();
}

// The buckets of every metric in order, then every count, then every sum.
void WriteHistogram(Writer& w, const scraper::MetricList& metrics,
                    const std::vector<const char*>& labels) {
  // All three keys are written even for an empty list, giving {"buckets":[],"count":[],"sum":[]}.
  // A metric with six buckets adds six records to the first list and one to each of the others,
  // with its labels repeated in every record so that the lists can be matched up.
  w.BeginObject().Key("buckets").BeginArray();
  for (const Metric& m : metrics) {
    for (const platform::prom::Bucket& b : HistogramOf(m).buckets) {
      w.BeginObject();
      WriteColumns(w, m, labels);
      // The bound is written as a string because "+Inf" has no JSON number form.
      w.Member("le", FormatLe(b.upper_bound))
          .Member("cumulative_count", b.cumulative_count)
          .EndObject();
    }
  }
  w.EndArray().Key("count").BeginArray();
  for (const Metric& m : metrics) {
    w.BeginObject();
    WriteColumns(w, m, labels);
    w.Member("sample_count", HistogramOf(m).sample_count).EndObject();
  }
  w.EndArray().Key("sum").BeginArray();
  for (const Metric& m : metrics) {
    w.BeginObject();
    WriteColumns(w, m, labels);
    // The sum is a floating-point value that may be NaN or infinite, so it goes through Number,
    // which writes null then.
    Number(w, "sample_sum", HistogramOf(m).sample_sum);
    w.EndObject();
  }
  w.EndArray().EndObject();
}

// Calling an empty std::function throws, so a group without a reader is treated as having no
// metrics.
scraper::MetricList Read(const CacheReader& cache, const std::string& family) {
  return cache ? cache(family) : scraper::MetricList();
}

// The value of the first label pair with that name, or null.
const std::string* FirstLabel(const Metric& m, const std::string& name) {
  for (const platform::prom::LabelPair& l : m.labels) {
    if (l.name == name) return &l.value;
  }
  return nullptr;
}

// The zero defaults matter: an instance seen in just one of the three families still reports every
// figure, with 0 for those nobody set.
struct SchedulerRecord {
  double pending_active = 0;
  double pending_backoff = 0;
  double pending_gated = 0;
  double pending_unschedulable = 0;
  double preemption_attempts = 0;
  uint64_t preemption_victims = 0;
  std::string instance;
};

}  // namespace

const std::vector<RouteSpec>& Routes() {
  // Built once, on the first call, by copying the label lists above. Those are filled during
  // program start, so the first call belongs after that. The rows then stay in place for the rest
  // of the program, which lets callers keep references to them. A null title keeps a route out of
  // the debug log.
  static const std::vector<RouteSpec> kRoutes = {
      {"/apiserver-request-duration-seconds", "apiserver_request_duration_seconds",
       Source::kApiserver, Shape::kHistogram, kApiserverLabels,
       "apiserver_request_duration_seconds metrics data arr"},
      {"/apiserver-request-total", "apiserver_request_total", Source::kApiserver, Shape::kList,
       {"code", "component", "dry_run", "group", "resource", "scope", "subresource", "verb",
        "version", "instance", "counter"},
       "apiserver_request_total metrics data arr"},
      {"/apiserver-current-inflight-requests", "apiserver_current_inflight_requests",
       Source::kApiserver, Shape::kList, {"request_kind", "gauge", "instance"},
       "apiserver_current_inflight_requests metrics data arr"},
      {"/apiserver-audit-level-total", "apiserver_audit_level_total", Source::kApiserver,
       Shape::kList, {"level", "instance", "counter"}, "apiserver_audit_level_total metrics data arr"},
      {"/go-goroutines", "go_goroutines", Source::kApiserver, Shape::kList, {"gauge", "instance"},
       "go_goroutines metrics data arr"},
      {"/go-threads", "go_threads", Source::kApiserver, Shape::kList, {"gauge", "instance"},
       "go_threads metrics data arr"},
      {"/etcd-request-duration-seconds", "etcd_request_duration_seconds", Source::kApiserver,
       Shape::kHistogram, kEtcdLabels, "etcd_request_duration_seconds metrics data arr"},
      {"/etcd-server-has-leader", "etcd_server_has_leader", Source::kEtcd, Shape::kList,
       {"gauge", "instance"}, nullptr},
      {"/etcd-server-leader-changes-seen-total", "etcd_server_leader_changes_seen_total",
       Source::kEtcd, Shape::kList, {"counter", "instance"}, nullptr},
      {"/etcd-server-proposals-committed-total", "etcd_server_proposals_committed_total",
       Source::kEtcd, Shape::kList, {"gauge", "instance"}, nullptr},
      {"/etcd-server-proposals-applied-total", "etcd_server_proposals_applied_total",
       Source::kEtcd, Shape::kList, {"gauge", "instance"}, nullptr},
      {"/kube-scheduler", nullptr, Source::kScheduler, Shape::kScheduler, {}, nullptr},
  };
  return kRoutes;
}

// Examples: 1e-07 gives "0.0000001" and 1.048576e+06 gives "1048576". NaN and the infinities are
// handled first to fix their spelling.
std::string FormatLe(double upper_bound) {
  if (std::isnan(upper_bound)) return "NaN";
  if (std::isinf(upper_bound)) return upper_bound > 0 ? "+Inf" : "-Inf";
  // Tiny values need even more room: 5e-324 is "0." followed by 324 decimals, 326 characters in
  // all, which still fits.
  char buf[400];  // fixed notation of the largest double has 309 digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, upper_bound, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : "NaN";
}

Handlers::Handlers(const config::Configure& conf, platform::format::LineWriter& log,
                   CacheReader etcd, CacheReader apiserver, CacheReader scheduler)
    : conf_(conf),
      log_(log),
      etcd_(std::move(etcd)),
      apiserver_(std::move(apiserver)),
      scheduler_(std::move(scheduler)) {}

// Returns a reference, so no reader is copied per request. The API server case leaves the switch
// for the final return, which also gives every path through the function a result.
const CacheReader& Handlers::CacheOf(Source source) const {
  switch (source) {
    case Source::kEtcd:
      return etcd_;
    case Source::kScheduler:
      return scheduler_;
    case Source::kApiserver:
      break;
  }
  return apiserver_;
}

void Handlers::Answer(platform::http::Response& res, Writer& w, const char* title) const {
  // The text is logged before WriteToJson takes it out of the writer. Debug is read through the
  // reference on each answer, so a change to the configuration object applies to the next one.
  if (title != nullptr && conf_.Debug) log_.Println(title, w.str());
  internal::WriteToJson(res, w, log_);
}

void Handlers::Serve(const RouteSpec& route, platform::http::Response& res) const {
  Writer w = internal::NewWriter();
  switch (route.shape) {
    case Shape::kList:
      WriteList(w, Read(CacheOf(route.source), route.family), route.columns);
      break;
    case Shape::kHistogram:
      WriteHistogram(w, Read(CacheOf(route.source), route.family), route.columns);
      break;
    // This row has a null family, which must not reach Read: building a std::string from a null
    // pointer is undefined. WriteScheduler names its own families instead.
    case Shape::kScheduler:
      WriteScheduler(w);
      break;
  }
  Answer(res, w, route.title);
}

// Compares the text of the paths, so the literals in the methods below must match the table
// exactly. A path without a row leaves the response as it was.
void Handlers::ServePath(const char* path, platform::http::Response& res) const {
  for (const RouteSpec& route : Routes()) {
    if (std::strcmp(route.path, path) == 0) return Serve(route, res);
  }
}

void Handlers::GetEtcdServerHasLeader(platform::http::Response& res) const {
  ServePath("/etcd-server-has-leader", res);
}
void Handlers::GetEtcdServerLeaderChangesSeenTotal(platform::http::Response& res) const {
  ServePath("/etcd-server-leader-changes-seen-total", res);
}
void Handlers::GetEtcdServerProposalsCommittedTotal(platform::http::Response& res) const {
  ServePath("/etcd-server-proposals-committed-total", res);
}
void Handlers::GetEtcdServerProposalsAppliedTotal(platform::http::Response& res) const {
  ServePath("/etcd-server-proposals-applied-total", res);
}
void Handlers::GetGoGoroutines(platform::http::Response& res) const {
  ServePath("/go-goroutines", res);
}
void Handlers::GetGoThreads(platform::http::Response& res) const { ServePath("/go-threads", res); }
void Handlers::GetApiserverCurrentInflightRequest(platform::http::Response& res) const {
  ServePath("/apiserver-current-inflight-requests", res);
}
void Handlers::GetApiserverAuditLevelTotal(platform::http::Response& res) const {
  ServePath("/apiserver-audit-level-total", res);
}
void Handlers::GetApiserverRequestTotal(platform::http::Response& res) const {
  ServePath("/apiserver-request-total", res);
}
void Handlers::GetApiserverRequestDurationSeconds(platform::http::Response& res) const {
  ServePath("/apiserver-request-duration-seconds", res);
}
void Handlers::GetEtcdRequestDurationSeconds(platform::http::Response& res) const {
  ServePath("/etcd-request-duration-seconds", res);
}
void Handlers::GetMetrics(platform::http::Response& res) const { ServePath("/kube-scheduler", res); }

// Gathers first and writes last, because one record draws on three families. The map joins them by
// instance and sorts the output by instance text, whatever order the caches return.
void Handlers::WriteScheduler(Writer& w) const {
  std::map<std::string, SchedulerRecord> by_instance;
  // Each metric sets its own queue figure in its own instance's record, so an instance that
  // lacks a queue reports 0 for it, never another instance's figure.
  for (const Metric& m : Read(scheduler_, "scheduler_pending_pods")) {
    const std::string* instance = m.FindLabel("instance");
    // Without an instance there is no record to put the figure in.
    if (instance == nullptr || instance->empty()) continue;
    SchedulerRecord& r = by_instance[*instance];
    // The record exists before the queue is checked, so an instance whose queue is missing or not
    // among the four names is still listed.
    r.instance = *instance;
    const std::string* queue = m.FindLabel("queue");
    if (queue == nullptr) continue;
    double v = Gauge(m);
    // Figures are assigned, not added up: if an instance has two metrics for the same queue, the
    // later one wins.
    if (*queue == "active") r.pending_active = v;
    if (*queue == "backoff") r.pending_backoff = v;
    if (*queue == "gated") r.pending_gated = v;
    if (*queue == "unschedulable") r.pending_unschedulable = v;
  }
  for (const Metric& m : Read(scheduler_, "scheduler_preemption_attempts_total")) {
    const std::string* instance = FirstLabel(m, "instance");
    if (instance == nullptr) continue;
    // Finds the record made by the loop above or starts one with zeros, so an instance with no
    // pending-pod metrics still appears.
    SchedulerRecord& r = by_instance[*instance];
    r.preemption_attempts = Counter(m);
    r.instance = *instance;
  }
  for (const Metric& m : Read(scheduler_, "scheduler_preemption_victims")) {
    const std::string* instance = FirstLabel(m, "instance");
    if (instance == nullptr) continue;
    SchedulerRecord& r = by_instance[*instance];
    // Takes how many samples were observed, not their sum: a histogram with count 2 and sum 3
    // gives 2.
    r.preemption_victims = HistogramOf(m).sample_count;
    r.instance = *instance;
  }
  w.BeginArray();
  for (const auto& [instance, r] : by_instance) {
    w.BeginObject();
    Number(w, "pendingPodsActive", r.pending_active);
    Number(w, "pendingPodsBackoff", r.pending_backoff);
    Number(w, "pendingPodsGated", r.pending_gated);
    Number(w, "pendingPodsUnschedulable", r.pending_unschedulable);
    Number(w, "preemptionAttemptsTotal", r.preemption_attempts);
    w.Member("preemptionVictimCount", r.preemption_victims);
    w.Member("instance", r.instance).EndObject();
  }
  w.EndArray();
}

}  // namespace controlplane::router
