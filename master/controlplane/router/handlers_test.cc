/*
 * Checks the route handlers from exposition text to the final response body. Sample texts are
 * parsed, merged into caches and wrapped as readers, and the fixture builds one set of handlers
 * over them and another over empty caches. One table test calls every named method on both sets
 * and compares whole bodies. Two smaller tests cover the debug log and the text form of bucket
 * bounds.
 */
#include "master/controlplane/router/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/logcapture/captured_lines.h"
#include "platform/prom/text_parser.h"

namespace controlplane::router {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A cache holding the merge of the given (instance URL, exposition text) targets.
std::shared_ptr<scraper::Cache> MakeCache(
    const std::vector<std::pair<std::string, std::string>>& targets) {
  // Each target is parsed on its own and keeps its URL beside its metrics. The expected answers
  // show that URL as the "instance" label, although no sample text contains one, so these tests
  // depend on the merge adding it.
  std::vector<scraper::MetricsData> results;
  for (const auto& [url, text] : targets) {
    scraper::MetricsData d{url, {}};
    base::Status s = platform::prom::ParseText(text, d.Metrics);
    // A parse failure is reported with its text but does not stop the set-up, so a comparison may
    // fail later as a consequence.
    EXPECT_TRUE(s.ok()) << s.error().Text();
    results.push_back(std::move(d));
  }
  auto cache = std::make_shared<scraper::Cache>();
  cache->SetCache(scraper::mergeMetricsData(std::move(results)));
  return cache;
}

// The lambda keeps its own shared pointer, which holds the cache alive after MakeCache's result is
// gone; the fixture has no other handle to it.
CacheReader Reader(std::shared_ptr<scraper::Cache> cache) {
  return [cache](const std::string& family) {
    // The flag is ignored because the handlers do not tell an absent family from an empty one. The
    // checks on `empty_` rely on Find returning an empty list then.
    bool found = false;
    return cache->Find(family, found);
  };
}

// The samples are picked for their edge cases. The second request sample has a stray "dryRun"
// label beside "dry_run", and the answer must show "All", not "x"; it also lacks "subresource",
// which must come out empty. "<read>&only" needs escaping in the JSON, and the NaN thread count
// must become null. The value 1e+21 keeps its exponent in the answer, while the bucket bound 1e-07
// must lose its own.
const char kApiserver[] = R"(# TYPE apiserver_request_total counter
apiserver_request_total{code="200",component="apiserver",dry_run="",group="",resource="pods",scope="cluster",subresource="",verb="LIST",version="v1"} 12
apiserver_request_total{code="201",component="apiserver",dryRun="x",dry_run="All",group="apps",resource="deployments",scope="namespace",verb="POST",version="v1"} 3
# TYPE apiserver_current_inflight_requests gauge
apiserver_current_inflight_requests{request_kind="mutating"} 0
apiserver_current_inflight_requests{request_kind="<read>&only"} 2.5
# TYPE apiserver_audit_level_total counter
apiserver_audit_level_total{level="Metadata"} 1.5e+06
apiserver_audit_level_total{level="Request"} 1e+21
# TYPE go_goroutines gauge
go_goroutines 153
# TYPE go_threads gauge
go_threads NaN
# TYPE apiserver_request_duration_seconds histogram
apiserver_request_duration_seconds_bucket{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1",le="1e-07"} 0
apiserver_request_duration_seconds_bucket{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1",le="0.005"} 1
apiserver_request_duration_seconds_bucket{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1",le="1"} 5
apiserver_request_duration_seconds_bucket{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1",le="60"} 11
apiserver_request_duration_seconds_bucket{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1",le="1.048576e+06"} 12
apiserver_request_duration_seconds_bucket{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1",le="+Inf"} 12
apiserver_request_duration_seconds_sum{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1"} 0.25
apiserver_request_duration_seconds_count{component="apiserver",group="",resource="pods",scope="cluster",verb="LIST",version="v1"} 12
# TYPE etcd_request_duration_seconds histogram
etcd_request_duration_seconds_bucket{operation="get",type="*core.Pod",le="0.005"} 3
etcd_request_duration_seconds_bucket{operation="get",type="*core.Pod",le="+Inf"} 4
etcd_request_duration_seconds_sum{operation="get",type="*core.Pod"} 1e-07
etcd_request_duration_seconds_count{operation="get",type="*core.Pod"} 4
)";

// The value 1e+20 is expected in full, as 1 and twenty zeros. Together with the 1e+21 in the API
// server sample it pins the point where JSON numbers change to exponent form.
const char kEtcdLeader[] = R"(# TYPE etcd_server_has_leader gauge
etcd_server_has_leader 1
# TYPE etcd_server_leader_changes_seen_total counter
etcd_server_leader_changes_seen_total 2
# TYPE etcd_server_proposals_committed_total gauge
etcd_server_proposals_committed_total 1e+20
# TYPE etcd_server_proposals_applied_total gauge
etcd_server_proposals_applied_total 0.5
)";

// Two etcd families are left out here, so their routes must list the first target alone. The
// untyped value is 7 so that a 0 in the answer can come only from the check of the metric's kind.
const char kEtcdFollower[] = R"(# TYPE etcd_server_has_leader gauge
etcd_server_has_leader 0
# TYPE etcd_server_proposals_applied_total untyped
etcd_server_proposals_applied_total 7
)";

// The four queues have different figures, so a mix-up between them would show. The histogram has
// count 2 and sum 3 for the same reason: the expected victim count is 2.
const char kSchedulerA[] = R"(# TYPE scheduler_pending_pods gauge
scheduler_pending_pods{queue="active"} 1
scheduler_pending_pods{queue="backoff"} 2
scheduler_pending_pods{queue="gated"} 7
scheduler_pending_pods{queue="unschedulable"} 3
# TYPE scheduler_preemption_attempts_total counter
scheduler_preemption_attempts_total 5
# TYPE scheduler_preemption_victims histogram
scheduler_preemption_victims_bucket{le="1"} 1
scheduler_preemption_victims_bucket{le="+Inf"} 2
scheduler_preemption_victims_sum 3
scheduler_preemption_victims_count 2
)";

// Has no "gated" queue, so its record must show 0 and not the 7 of the other scheduler. Both
// preemption families are missing too and must read as 0.
const char kSchedulerB[] = R"(# TYPE scheduler_pending_pods gauge
scheduler_pending_pods{queue="active"} 4
scheduler_pending_pods{queue="backoff"} 0
scheduler_pending_pods{queue="unschedulable"} 1
)";

// Has no pending pods at all, so its record can only come from the preemption attempts: 9 there
// and 0 for the rest.
const char kSchedulerC[] = R"(# TYPE scheduler_preemption_attempts_total counter
scheduler_preemption_attempts_total 9
)";

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest()
      : handlers_(conf_, log_.writer(),
                  Reader(MakeCache({{"https://127.0.0.1:2379/metrics", kEtcdLeader},
                                    {"https://127.0.0.2:2379/metrics", kEtcdFollower}})),
                  Reader(MakeCache({{"https://10.0.0.1:6443", kApiserver}})),
                  Reader(MakeCache({{"https://10.0.0.3:10259/metrics", kSchedulerB},
                                    {"https://10.0.0.2:10259/metrics", kSchedulerA},
                                    {"https://10.0.0.4:10259/metrics", kSchedulerC}}))),
        empty_(conf_, log_.writer(), Reader(MakeCache({})), Reader(MakeCache({})),
               Reader(MakeCache({}))) {}

  using Method = void (Handlers::*)(platform::http::Response&) const;
  // Takes the handlers as a parameter so that the same method can run against the filled and the
  // empty set. The status is checked here, which covers every call in the file, including those
  // with no data.
  static std::string Body(const Handlers& h, Method m) {
    platform::http::Response res;
    (h.*m)(res);
    EXPECT_EQ(res.status, 200);
    return res.body;
  }

  // Members are initialised in the order of declaration, and both handler sets keep references to
  // the configuration and the log, so those two must stay above them.
  config::Configure conf_;
  tests::support::CapturedLines log_{tests::support::kOwnUndatedWriter};
  Handlers handlers_;
  Handlers empty_;
};

// Comparing complete bodies fixes the key order, number format, escaping and line end all at once.
// A change to a route's columns therefore needs a matching change here.
TEST_F(HandlersTest, EveryRouteAnswersItsRecordsByteForByte) {
  const std::string a = "\"instance\":\"https://10.0.0.1:6443\"";
  // The duration samples carry neither "dry_run" nor "subresource", so both are expected as empty
  // text. The string is shared because the same labels recur in every bucket, count and sum
  // record.
  const std::string labels =
      "\"component\":\"apiserver\",\"dry_run\":\"\",\"group\":\"\",\"resource\":\"pods\","
      "\"scope\":\"cluster\",\"subresource\":\"\",\"verb\":\"LIST\",\"version\":\"v1\"," +
      a;
  const std::string etcd_labels = "\"operation\":\"get\",\"type\":\"*core.Pod\"," + a;
  struct Case {
    const char* route;
    Method method;
    std::string golden;
  };
  // Each row pairs a path with its named method, so a method that serves the wrong row of the
  // route table fails. The path itself is used only to label failures.
  const Case cases[] = {
      {"/etcd-server-has-leader", &Handlers::GetEtcdServerHasLeader,
       R"([{"gauge":1,"instance":"https://127.0.0.1:2379/metrics"},{"gauge":0,"instance":"https://127.0.0.2:2379/metrics"}])"},
      {"/etcd-server-leader-changes-seen-total", &Handlers::GetEtcdServerLeaderChangesSeenTotal,
       R"([{"counter":2,"instance":"https://127.0.0.1:2379/metrics"}])"},
      {"/etcd-server-proposals-committed-total", &Handlers::GetEtcdServerProposalsCommittedTotal,
       R"([{"gauge":100000000000000000000,"instance":"https://127.0.0.1:2379/metrics"}])"},
      // The second target exposes the family untyped: no gauge, so 0.
      {"/etcd-server-proposals-applied-total", &Handlers::GetEtcdServerProposalsAppliedTotal,
       R"([{"gauge":0.5,"instance":"https://127.0.0.1:2379/metrics"},{"gauge":0,"instance":"https://127.0.0.2:2379/metrics"}])"},
      {"/go-goroutines", &Handlers::GetGoGoroutines, "[{\"gauge\":153," + a + "}]"},
      {"/go-threads", &Handlers::GetGoThreads, "[{\"gauge\":null," + a + "}]"},
      {"/apiserver-current-inflight-requests", &Handlers::GetApiserverCurrentInflightRequest,
       "[{\"request_kind\":\"mutating\",\"gauge\":0," + a +
           "},{\"request_kind\":\"\\u003cread\\u003e\\u0026only\",\"gauge\":2.5," + a + "}]"},
      {"/apiserver-audit-level-total", &Handlers::GetApiserverAuditLevelTotal,
       "[{\"level\":\"Metadata\"," + a + ",\"counter\":1500000},{\"level\":\"Request\"," + a +
           ",\"counter\":1e+21}]"},
      {"/apiserver-request-total", &Handlers::GetApiserverRequestTotal,
       "[{\"code\":\"200\",\"component\":\"apiserver\",\"dry_run\":\"\",\"group\":\"\","
       "\"resource\":\"pods\",\"scope\":\"cluster\",\"subresource\":\"\",\"verb\":\"LIST\","
       "\"version\":\"v1\"," +
           a +
           ",\"counter\":12},"
           "{\"code\":\"201\",\"component\":\"apiserver\",\"dry_run\":\"All\",\"group\":\"apps\","
           "\"resource\":\"deployments\",\"scope\":\"namespace\",\"subresource\":\"\",\"verb\":"
           "\"POST\",\"version\":\"v1\"," +
           a + ",\"counter\":3}]"},
      {"/apiserver-request-duration-seconds", &Handlers::GetApiserverRequestDurationSeconds,
       "{\"buckets\":[{" + labels + ",\"le\":\"0.0000001\",\"cumulative_count\":0},{" + labels +
           ",\"le\":\"0.005\",\"cumulative_count\":1},{" + labels +
           ",\"le\":\"1\",\"cumulative_count\":5},{" + labels +
           ",\"le\":\"60\",\"cumulative_count\":11},{" + labels +
           ",\"le\":\"1048576\",\"cumulative_count\":12},{" + labels +
           ",\"le\":\"+Inf\",\"cumulative_count\":12}],\"count\":[{" + labels +
           ",\"sample_count\":12}],\"sum\":[{" + labels + ",\"sample_sum\":0.25}]}"},
      {"/etcd-request-duration-seconds", &Handlers::GetEtcdRequestDurationSeconds,
       "{\"buckets\":[{" + etcd_labels + ",\"le\":\"0.005\",\"cumulative_count\":3},{" +
           etcd_labels + ",\"le\":\"+Inf\",\"cumulative_count\":4}],\"count\":[{" + etcd_labels +
           ",\"sample_count\":4}],\"sum\":[{" + etcd_labels + ",\"sample_sum\":1e-7}]}"},
      // Each instance keeps its own queue figures; one that lacks "gated" reports 0 for it.
      {"/kube-scheduler", &Handlers::GetMetrics,
       R"([{"pendingPodsActive":1,"pendingPodsBackoff":2,"pendingPodsGated":7,"pendingPodsUnschedulable":3,"preemptionAttemptsTotal":5,"preemptionVictimCount":2,"instance":"https://10.0.0.2:10259/metrics"},)"
       R"({"pendingPodsActive":4,"pendingPodsBackoff":0,"pendingPodsGated":0,"pendingPodsUnschedulable":1,"preemptionAttemptsTotal":0,"preemptionVictimCount":0,"instance":"https://10.0.0.3:10259/metrics"},)"
       R"({"pendingPodsActive":0,"pendingPodsBackoff":0,"pendingPodsGated":0,"pendingPodsUnschedulable":0,"preemptionAttemptsTotal":9,"preemptionVictimCount":0,"instance":"https://10.0.0.4:10259/metrics"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The expected texts omit the line end that each answer carries, so it is added here.
    EXPECT_EQ(Body(handlers_, c.method), c.golden + "\n");
    // Only the histogram answers are JSON objects; the lists and the scheduler answer start with
    // '['. The first character therefore tells which empty form to expect: three empty lists under
    // their keys, or a bare [].
    bool histogram = c.golden.front() == '{';
    EXPECT_EQ(Body(empty_, c.method),
              histogram ? "{\"buckets\":[],\"count\":[],\"sum\":[]}\n" : "[]\n");
  }
}

TEST_F(HandlersTest, DebugDumpsUseTheirTitles) {
  // Set after the handlers were built, so the test also shows that they read the live
  // configuration and not a copy.
  conf_.Debug = true;
  Body(handlers_, &Handlers::GetGoGoroutines);
  // This route has a null title and must log nothing, which is why two calls are expected to leave
  // one line.
  Body(handlers_, &Handlers::GetEtcdServerHasLeader);
  std::vector<std::string> lines = log_.Lines();
  // ASSERT stops the test here, since the next check would index an empty vector if nothing had
  // been logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("go_goroutines metrics data arr [{\"gauge\":153"));
}

// The cases cover both sides of 1, values that would be shorter with an exponent, and infinity.
// The sum 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits to read back
// unchanged.
TEST(FormatLe, PlainDecimalNeverExponent) {
  const std::pair<double, const char*> cases[] = {
      {0.005, "0.005"},
      {1, "1"},
      {60, "60"},
      {1e-07, "0.0000001"},
      {1.048576e+06, "1048576"},
      {HUGE_VAL, "+Inf"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.5e-10, "0.00000000025"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatLe(v), text) << v;
}

}  // namespace
}  // namespace controlplane::router
