/*
 * Drives the scheduler scraper against a fake API server and two TLS schedulers on loopback
 * addresses. The fixture provides the pods, the in-cluster credentials and the clients, and a test
 * adds the secret with the scrape token if it needs one. Tests call reloadSchedulerInfo before
 * collectMetrics, since a scrape knows just the addresses of the last successful reload; one test
 * runs the real loops instead. Request counts at the API server and captured log lines show what
 * the cache alone cannot.
 */
#include "master/controlplane/scraper/scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/kube/tls_server.h"
#include "tests/support/tempdir/temp_dir.h"

namespace controlplane::scraper::scheduler {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using tests::support::kube::FakeApiServer;
using tests::support::kube::ServerConn;
using tests::support::kube::ServerRequest;
using tests::support::TempDir;
using tests::support::kube::TestPki;
using tests::support::kube::TlsServer;
using tests::support::kube::TlsServerOptions;

// The API path of the token's secret, used to count how often it is read.
const std::string kSecretPath =
    std::string("/api/v1/namespaces/") + token::kSecretNamespace + "/secrets/" + token::kSecretName;

// If the file cannot be opened the body is empty, which shows up as missing metrics in the
// assertions.
std::string Fixture() {
  std::ifstream in(std::string(QX_SOURCE_DIR) +
                   "/master/controlplane/scraper/scheduler/testdata/scheduler_metrics.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two tokens are in play: sa-token authenticates to the API server, and sched-token, read from the
// secret, to the schedulers. Their values differ, so using one in place of the other fails.
class SchedulerScraperTest : public ::testing::Test {
 protected:
  SchedulerScraperTest() : api_(pki_) {
    api_.RequireToken("sa-token");
    source_.service_host = "127.0.0.1";
    source_.service_port = std::to_string(api_.port());
    source_.token_path = dir_.Write("sa/token", "sa-token");
    source_.ca_path = dir_.Write("sa/ca.crt", pki_.ca_pem());
    conf_.CollectKubeSchedulerMonitoringEnabled = true;
    // Both schedulers share one port, as real ones do; another test may hold it on 127.0.0.3.
    for (int attempt = 0; attempt < 5 && !sched_b_; ++attempt) {
      sched_a_ = Scheduler("127.0.0.2", 0, Fixture());
      options_.port = sched_a_->port();
      try {
        sched_b_ = Scheduler(
            "127.0.0.3", options_.port,
            "# TYPE scheduler_pending_pods gauge\nscheduler_pending_pods{queue=\"active\"} 9\n");
      } catch (const std::runtime_error&) {
      }
    }
    // The third pod is pending and has no address yet. It enters the table but must not turn up
    // among the scrape targets.
    for (auto [name, ip] : {std::pair{"sched-a", "127.0.0.2"}, std::pair{"sched-b", "127.0.0.3"},
                            std::pair{"sched-new", ""}}) {
      api_.Put("pods",
               FakeApiServer::MakePod("kube-system", name, {{"component", "kube-scheduler"}}, ip,
                                      *ip == '\0' ? "Pending" : "Running"));
    }
    // Built in the body, not the initializer list, because the clients need the port and file
    // paths set above, and the token source needs the clients.
    clients_ = std::make_unique<client::KubeClients>(conf_, log_.writer(), source_);
    tokens_ = std::make_unique<token::TokenSource>(*clients_, conf_, log_.writer());
    http_ = client::NewSchedulerClient(conf_);
  }

  // A scheduler with a self-signed TLS 1.3 certificate that answers only the right token.
  std::unique_ptr<TlsServer> Scheduler(const std::string& address, uint16_t port,
                                       std::string body) {
    TlsServerOptions o;
    o.address = address;
    o.port = port;
    o.key_pair = TestPki::SelfSigned("kube-scheduler", {address});
    o.tls13_only = true;
    return std::make_unique<TlsServer>(o, [body](const ServerRequest& req, ServerConn& conn) {
      // The refusal has a plain text body, which fetchMetrics hands to the parser because it does
      // not look at the status.
      if (req.Header("authorization") != "Bearer sched-token") {
        return conn.Respond(401, "text/plain", "Unauthorized\n");
      }
      conn.Respond(200, "text/plain; version=0.0.4", body);
    });
  }
  // The scraper copies options_, so a test must change them before calling this.
  std::unique_ptr<Scraper> NewScraper() {
    return std::make_unique<Scraper>(conf_, *clients_, *tokens_, *http_, log_.writer(), options_);
  }
  // A set hides arrival order and repeats: several metrics of one scheduler give a single entry,
  // so tests check the size separately.
  std::set<std::string> Instances(const Scraper& s, const std::string& family) {
    std::set<std::string> out;
    for (const auto& m : s.GetCache(family)) out.insert(*m.FindLabel("instance"));
    return out;
  }
  // Must match the URL built in collectMetrics character for character, since that text becomes
  // the instance label.
  std::string Url(const std::string& ip) {
    return "https://" + ip + ":" + std::to_string(options_.port) + "/metrics";
  }

  TestPki pki_;
  TempDir dir_;
  FakeApiServer api_;
  platform::kube::InClusterSource source_;
  config::Configure conf_;
  tests::support::CapturedLines log_{tests::support::kOwnUndatedWriter};
  SchedulerOptions options_;
  std::unique_ptr<TlsServer> sched_a_;
  std::unique_ptr<TlsServer> sched_b_;
  std::unique_ptr<client::KubeClients> clients_;
  std::unique_ptr<token::TokenSource> tokens_;
  std::unique_ptr<platform::httpclient::Client> http_;
};

TEST_F(SchedulerScraperTest, ScrapesEveryPodWithTheTokenFromTheSecret) {
  // The stored token ends in a line feed, but the schedulers compare the header exactly, so it has
  // to be trimmed on the way.
  api_.Put("secrets", FakeApiServer::MakeSecret(token::kSecretNamespace, token::kSecretName,
                                                {{"token", "sched-token\n"}}));
  auto scraper = NewScraper();
  scraper->reloadSchedulerInfo();
  EXPECT_THAT(scraper->GetSchedulerPodIps(), UnorderedElementsAre("127.0.0.2", "127.0.0.3"));
  scraper->collectMetrics();
  // The second cycle shows that results are replaced, not added up, and that the token is kept:
  // two cycles with two targets still make one secret request.
  scraper->collectMetrics();
  EXPECT_EQ(Instances(*scraper, "scheduler_pending_pods"),
            (std::set<std::string>{Url("127.0.0.2"), Url("127.0.0.3")}));
  // One metric comes from the second scheduler, the other four from the fixture file.
  EXPECT_EQ(scraper->GetCache("scheduler_pending_pods").size(), 5u);
  EXPECT_EQ(Instances(*scraper, "scheduler_preemption_victims"),
            std::set<std::string>{Url("127.0.0.2")});
  EXPECT_TRUE(scraper->GetCache("go_goroutines").empty()) << "only the three families are kept";
  EXPECT_THAT(log_.Lines(),
              Contains("Cannot get metrics from cache, family name go_goroutines is nil"));
  EXPECT_EQ(api_.Requests(kSecretPath), 1) << "the token is read once";
}

TEST_F(SchedulerScraperTest, MissingSecretIsReadAgainUntilItAppears) {
  auto scraper = NewScraper();
  scraper->reloadSchedulerInfo();
  scraper->collectMetrics();
  EXPECT_TRUE(scraper->GetCache("scheduler_pending_pods").empty());
  // One cycle with two targets asks twice, so a failed read is not remembered.
  EXPECT_EQ(api_.Requests(kSecretPath), 2);
  std::string text = log_.Text();
  EXPECT_THAT(text, HasSubstr("InitializeInformer error getting secrets: secrets \""));
  // The 401 body is parsed as metrics, and a lone word lacks a value. The final line feed belongs
  // to the log line, as LoggedBody drops the one in the body.
  EXPECT_THAT(text,
              HasSubstr("Error parsing response body: text format parsing error in line 1: "
                        "expected a value after metric name \"Unauthorized\", Unauthorized\n"));

  // A secret that exists but lacks the token key must not be remembered either, or the last step
  // would fail.
  api_.Put("secrets", FakeApiServer::MakeSecret(token::kSecretNamespace, token::kSecretName,
                                                {{"other", "x"}}));
  scraper->collectMetrics();
  EXPECT_THAT(log_.Lines(), Contains("Unable to retrieve token data from Secret: <nil>"));

  api_.Put("secrets", FakeApiServer::MakeSecret(token::kSecretNamespace, token::kSecretName,
                                                {{"token", "sched-token"}}));
  scraper->collectMetrics();
  EXPECT_EQ(scraper->GetCache("scheduler_pending_pods").size(), 5u);
}

TEST_F(SchedulerScraperTest, FailedPodListKeepsTheLastAddresses) {
  auto scraper = NewScraper();
  scraper->reloadSchedulerInfo();
  api_.FailPodLists(true);
  // The failed list returns before the store, so the table of the first reload stays.
  scraper->reloadSchedulerInfo();
  EXPECT_THAT(scraper->GetSchedulerPodIps(), UnorderedElementsAre("127.0.0.2", "127.0.0.3"));
  EXPECT_THAT(log_.Lines(), Contains("Error getting kube-scheduler pods: etcd is down"));
}

TEST_F(SchedulerScraperTest, AddressesStayReadableWhileTheTableIsReplaced) {
  auto scraper = NewScraper();
  scraper->reloadSchedulerInfo();
  std::atomic<bool> done{false};
  // Replaces the table twenty times while the test thread reads it; a read must see a full table,
  // never an empty or half-filled one. Declared after the flag and the scraper, the thread is
  // joined before they go, even if the assertion returns early.
  std::jthread reloads([&] {
    for (int i = 0; i < 20; ++i) scraper->reloadSchedulerInfo();
    done.store(true);
  });
  while (!done.load()) {
    ASSERT_THAT(scraper->GetSchedulerPodIps(), UnorderedElementsAre("127.0.0.2", "127.0.0.3"));
  }
}

TEST_F(SchedulerScraperTest, TrackingLogsTheFirstReloadOnly) {
  options_.reload_period = std::chrono::milliseconds(30);
  {
    auto scraper = NewScraper();
    scraper->Do();
    // Three lists mean two reloads after the first, whose line was written before the second.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline keeps a stuck loop from hanging the test; the request count checked further
    // down then fails.
    while (api_.Requests("/api/v1/namespaces/kube-system/pods") < 3 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Read after the block has destroyed the scraper and joined its loops, so no more lines can
  // arrive from it.
  std::vector<std::string> lines = log_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "IP tracking of kube-scheduler was successful."),
            1);
  EXPECT_GE(api_.Requests("/api/v1/namespaces/kube-system/pods"), 3);

  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  // A source with nothing filled in yields no API client, so the reload stops at its null check
  // and the null pointer is printed as <nil>.
  platform::kube::InClusterSource nowhere;
  client::KubeClients none(conf_, log.writer(), nowhere);
  token::TokenSource tokens(none, conf_, log.writer());
  Scraper lonely(conf_, none, tokens, *http_, log.writer(), options_);
  lonely.reloadSchedulerInfo();
  EXPECT_THAT(log.Lines(), Contains("InitializeInformer error getting client: <nil>"));
  EXPECT_THAT(log.Lines(), Contains(HasSubstr("error getting out-of-cluster config: ")));
}

}  // namespace
}  // namespace controlplane::scraper::scheduler
