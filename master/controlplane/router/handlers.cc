#include "master/controlplane/router/handlers.h"

#include <charconv>
#include <cmath>
#include <map>

#include "master/controlplane/router/internal/write_json.h"

namespace controlplane::router {
namespace {

using internal::Number;
using platform::json::Writer;
using platform::prom::Metric;
using platform::prom::MetricType;

std::string Label(const Metric& m, const std::string& name) {
  const std::string* v = m.FindLabel(name);
  return v == nullptr ? "" : *v;
}

// A metric of another kind than the one asked for reads as 0.
double Gauge(const Metric& m) { return m.type == MetricType::kGauge ? m.value : 0; }
double Counter(const Metric& m) { return m.type == MetricType::kCounter ? m.value : 0; }
const platform::prom::Histogram& HistogramOf(const Metric& m) {
  static const platform::prom::Histogram kNone;
  return m.type == MetricType::kHistogram ? m.histogram : kNone;
}

template <typename T>
T GaugeRecord(const Metric& m) {
  return {Gauge(m), Label(m, "instance")};
}
template <typename T>
T CounterRecord(const Metric& m) {
  return {Counter(m), Label(m, "instance")};
}

void Write(Writer& w, const EtcdServerHasLeader& r) {
  w.BeginObject();
  Number(w, "gauge", r.Gauge);
  w.Member("instance", r.Instance).EndObject();
}
void Write(Writer& w, const EtcdServerLeaderChangesSeenTotal& r) {
  w.BeginObject();
  Number(w, "counter", r.Counter);
  w.Member("instance", r.Instance).EndObject();
}
void Write(Writer& w, const EtcdServerProposalsCommittedTotal& r) {
  Write(w, EtcdServerHasLeader{r.Gauge, r.Instance});
}
void Write(Writer& w, const EtcdServerProposalsAppliedTotal& r) {
  Write(w, EtcdServerHasLeader{r.Gauge, r.Instance});
}
void Write(Writer& w, const GoGoroutines& r) { Write(w, EtcdServerHasLeader{r.Gauge, r.Instance}); }
void Write(Writer& w, const GoThreads& r) { Write(w, EtcdServerHasLeader{r.Gauge, r.Instance}); }
void Write(Writer& w, const ApiserverAuditLevelTotal& r) {
  w.BeginObject().Member("level", r.Level).Member("instance", r.Instance);
  Number(w, "counter", r.Counter);
  w.EndObject();
}
void Write(Writer& w, const ApiserverCurrentInflightRequests& r) {
  w.BeginObject().Member("request_kind", r.RequestKind);
  Number(w, "gauge", r.Gauge);
  w.Member("instance", r.Instance).EndObject();
}
void Write(Writer& w, const ApiServerRequestTotal& r) {
  w.BeginObject()
      .Member("code", r.Code)
      .Member("component", r.Component)
      .Member("dry_run", r.DryRun)
      .Member("group", r.Group)
      .Member("resource", r.Resource)
      .Member("scope", r.Scope)
      .Member("subresource", r.Subresource)
      .Member("verb", r.Verb)
      .Member("version", r.Version)
      .Member("instance", r.Instance);
  Number(w, "counter", r.Counter);
  w.EndObject();
}

void WriteLabels(Writer& w, const ApiserverRequestDurationLabels& l) {
  w.Member("component", l.Component)
      .Member("dry_run", l.DryRun)
      .Member("group", l.Group)
      .Member("resource", l.Resource)
      .Member("scope", l.Scope)
      .Member("subresource", l.Subresource)
      .Member("verb", l.Verb)
      .Member("version", l.Version)
      .Member("instance", l.Instance);
}
void WriteLabels(Writer& w, const EtcdRequestDurationLabels& l) {
  w.Member("operation", l.Operation).Member("type", l.Type).Member("instance", l.Instance);
}

ApiserverRequestDurationLabels ReadLabels(const Metric& m, const ApiserverRequestDurationLabels*) {
  return {Label(m, "component"), Label(m, "dry_run"), Label(m, "group"),
          Label(m, "resource"),  Label(m, "scope"),   Label(m, "subresource"),
          Label(m, "verb"),      Label(m, "version"), Label(m, "instance")};
}
EtcdRequestDurationLabels ReadLabels(const Metric& m, const EtcdRequestDurationLabels*) {
  return {Label(m, "operation"), Label(m, "type"), Label(m, "instance")};
}

// Fills and writes the three lists of a histogram answer.
template <typename Answer, typename Labels>
void WriteHistogram(Writer& w, const scraper::MetricList& metrics) {
  Answer a;
  for (const Metric& m : metrics) {
    Labels labels = ReadLabels(m, static_cast<const Labels*>(nullptr));
    const platform::prom::Histogram& h = HistogramOf(m);
    a.Count.push_back({labels, h.sample_count});
    a.Sum.push_back({labels, h.sample_sum});
    for (const platform::prom::Bucket& b : h.buckets) {
      a.Buckets.push_back({labels, FormatLe(b.upper_bound), b.cumulative_count});
    }
  }
  w.BeginObject().Key("buckets").BeginArray();
  for (const auto& b : a.Buckets) {
    w.BeginObject();
    WriteLabels(w, b.Labels);
    w.Member("le", b.Le).Member("cumulative_count", b.CumulativeCount).EndObject();
  }
  w.EndArray().Key("count").BeginArray();
  for (const auto& c : a.Count) {
    w.BeginObject();
    WriteLabels(w, c.Labels);
    w.Member("sample_count", c.SampleCount).EndObject();
  }
  w.EndArray().Key("sum").BeginArray();
  for (const auto& s : a.Sum) {
    w.BeginObject();
    WriteLabels(w, s.Labels);
    Number(w, "sample_sum", s.SampleSum);
    w.EndObject();
  }
  w.EndArray().EndObject();
}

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

}  // namespace

std::string FormatLe(double upper_bound) {
  if (std::isnan(upper_bound)) return "NaN";
  if (std::isinf(upper_bound)) return upper_bound > 0 ? "+Inf" : "-Inf";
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

void Handlers::Answer(platform::http::Response& res, Writer& w, const char* title) const {
  if (title != nullptr && conf_.Debug) log_.Println(title, w.str());
  internal::WriteToJson(res, w, log_);
}

template <typename Record>
void Handlers::List(platform::http::Response& res, const CacheReader& cache, const char* family,
                    Record (*make)(const Metric&), const char* title) const {
  Writer w = internal::NewWriter();
  w.BeginArray();
  for (const Metric& m : Read(cache, family)) Write(w, make(m));
  w.EndArray();
  Answer(res, w, title);
}

void Handlers::GetEtcdServerHasLeader(platform::http::Response& res) const {
  List(res, etcd_, "etcd_server_has_leader", &GaugeRecord<EtcdServerHasLeader>, nullptr);
}

void Handlers::GetEtcdServerLeaderChangesSeenTotal(platform::http::Response& res) const {
  List(res, etcd_, "etcd_server_leader_changes_seen_total",
       &CounterRecord<EtcdServerLeaderChangesSeenTotal>, nullptr);
}

void Handlers::GetEtcdServerProposalsCommittedTotal(platform::http::Response& res) const {
  List(res, etcd_, "etcd_server_proposals_committed_total",
       &GaugeRecord<EtcdServerProposalsCommittedTotal>, nullptr);
}

void Handlers::GetEtcdServerProposalsAppliedTotal(platform::http::Response& res) const {
  List(res, etcd_, "etcd_server_proposals_applied_total",
       &GaugeRecord<EtcdServerProposalsAppliedTotal>, nullptr);
}

void Handlers::GetGoGoroutines(platform::http::Response& res) const {
  List(res, apiserver_, "go_goroutines", &GaugeRecord<GoGoroutines>,
       "go_goroutines metrics data arr");
}

void Handlers::GetGoThreads(platform::http::Response& res) const {
  List(res, apiserver_, "go_threads", &GaugeRecord<GoThreads>, "go_threads metrics data arr");
}

void Handlers::GetApiserverCurrentInflightRequest(platform::http::Response& res) const {
  List(
      res, apiserver_, "apiserver_current_inflight_requests",
      +[](const Metric& m) {
        return ApiserverCurrentInflightRequests{Label(m, "request_kind"), Gauge(m),
                                                Label(m, "instance")};
      },
      "apiserver_current_inflight_requests metrics data arr");
}

void Handlers::GetApiserverAuditLevelTotal(platform::http::Response& res) const {
  List(
      res, apiserver_, "apiserver_audit_level_total",
      +[](const Metric& m) {
        return ApiserverAuditLevelTotal{Label(m, "level"), Label(m, "instance"), Counter(m)};
      },
      "apiserver_audit_level_total metrics data arr");
}

void Handlers::GetApiserverRequestTotal(platform::http::Response& res) const {
  List(
      res, apiserver_, "apiserver_request_total",
      +[](const Metric& m) {
        return ApiServerRequestTotal{Label(m, "code"),
                                     Label(m, "component"),
                                     Label(m, "dry_run"),
                                     Label(m, "group"),
                                     Label(m, "resource"),
                                     Label(m, "scope"),
                                     Label(m, "subresource"),
                                     Label(m, "verb"),
                                     Label(m, "version"),
                                     Label(m, "instance"),
                                     Counter(m)};
      },
      "apiserver_request_total metrics data arr");
}

void Handlers::GetApiserverRequestDurationSeconds(platform::http::Response& res) const {
  Writer w = internal::NewWriter();
  WriteHistogram<ApiserverRequestDurationSeconds, ApiserverRequestDurationLabels>(
      w, Read(apiserver_, "apiserver_request_duration_seconds"));
  Answer(res, w, "apiserver_request_duration_seconds metrics data arr");
}

void Handlers::GetEtcdRequestDurationSeconds(platform::http::Response& res) const {
  Writer w = internal::NewWriter();
  WriteHistogram<EtcdRequestDurationSeconds, EtcdRequestDurationLabels>(
      w, Read(apiserver_, "etcd_request_duration_seconds"));
  Answer(res, w, "etcd_request_duration_seconds metrics data arr");
}

void Handlers::GetMetrics(platform::http::Response& res) const {
  std::map<std::string, KubeSchedulerByInstance> by_instance;
  // Each metric sets its own queue figure in its own instance's record, so an instance that
  // lacks a queue reports 0 for it, never another instance's figure.
  for (const Metric& m : Read(scheduler_, "scheduler_pending_pods")) {
    const std::string* instance = m.FindLabel("instance");
    if (instance == nullptr || instance->empty()) continue;
    KubeSchedulerByInstance& r = by_instance[*instance];
    r.Instance = *instance;
    const std::string* queue = m.FindLabel("queue");
    if (queue == nullptr) continue;
    double v = Gauge(m);
    if (*queue == "active") r.SchedulerPendingPodsActive = v;
    if (*queue == "backoff") r.SchedulerPendingPodsBackoff = v;
    if (*queue == "gated") r.SchedulerPendingPodsGated = v;
    if (*queue == "unschedulable") r.SchedulerPendingPodsUnschedulable = v;
  }
  for (const Metric& m : Read(scheduler_, "scheduler_preemption_attempts_total")) {
    const std::string* instance = FirstLabel(m, "instance");
    if (instance == nullptr) continue;
    KubeSchedulerByInstance& r = by_instance[*instance];
    r.SchedulerPreemptionAttemptsTotal = Counter(m);
    r.Instance = *instance;
  }
  for (const Metric& m : Read(scheduler_, "scheduler_preemption_victims")) {
    const std::string* instance = FirstLabel(m, "instance");
    if (instance == nullptr) continue;
    KubeSchedulerByInstance& r = by_instance[*instance];
    r.SchedulerPreemptionVictimCount = HistogramOf(m).sample_count;
    r.Instance = *instance;
  }
  Writer w = internal::NewWriter();
  w.BeginArray();
  for (const auto& [instance, r] : by_instance) {
    w.BeginObject();
    Number(w, "pendingPodsActive", r.SchedulerPendingPodsActive);
    Number(w, "pendingPodsBackoff", r.SchedulerPendingPodsBackoff);
    Number(w, "pendingPodsGated", r.SchedulerPendingPodsGated);
    Number(w, "pendingPodsUnschedulable", r.SchedulerPendingPodsUnschedulable);
    Number(w, "preemptionAttemptsTotal", r.SchedulerPreemptionAttemptsTotal);
    w.Member("preemptionVictimCount", r.SchedulerPreemptionVictimCount);
    w.Member("instance", r.Instance).EndObject();
  }
  w.EndArray();
  Answer(res, w, nullptr);
}

}  // namespace controlplane::router
