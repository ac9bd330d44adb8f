/*
 * Runs the etcd scraper against TLS servers on loopback addresses, from building the client to
 * reading the cached families. The fixture writes the CA, the client certificate and its key to a
 * temporary directory and points the configuration at them. A test then starts its members, fills
 * in port and hosts, and only after that builds client and scraper. Tests call collectMetrics
 * directly, so a cycle is over before they assert; the last one starts the background loop and has
 * to poll. Failures are checked in the captured log as well as in the cache.
 */
#include "master/controlplane/scraper/etcd/etcd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "master/controlplane/pkg/client/client.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/kube/tls_server.h"
#include "tests/support/tempdir/temp_dir.h"

namespace controlplane::scraper::etcd {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tests::support::kube::ServerConn;
using tests::support::kube::ServerRequest;
using tests::support::TempDir;
using tests::support::kube::TestPki;
using tests::support::kube::TlsServer;
using tests::support::kube::TlsServerOptions;

const char kExposition[] =
    "# TYPE etcd_server_has_leader gauge\netcd_server_has_leader 1\n"
    "# TYPE go_goroutines gauge\ngo_goroutines 40\n";

// Clients and scrapers are locals of the tests, so they are destroyed before the configuration and
// the log they were given.
class EtcdScraperTest : public ::testing::Test {
 protected:
  EtcdScraperTest() {
    tests::support::kube::KeyPair client = pki_.Issue("probe", {});
    conf_.CollectEtcdMonitoringEnabled = true;
    conf_.EtcdCaCertPath = dir_.Write("ca.crt", pki_.ca_pem());
    conf_.EtcdClientCertPath = dir_.Write("client.crt", client.cert_pem);
    conf_.EtcdClientKeyPath = dir_.Write("client.key", client.key_pem);
  }

  // An etcd stand-in with mutual TLS on address:port answering `body` on /metrics.
  std::unique_ptr<TlsServer> Member(const std::string& address, uint16_t port, std::string body) {
    TlsServerOptions o;
    o.address = address;
    o.port = port;
    // One certificate names all three loopback addresses, so the same call serves a member on
    // whichever of them it listens.
    o.key_pair = pki_.Issue("etcd", {"127.0.0.1", "127.0.0.2", "::1"});
    o.client_ca_pem = pki_.ca_pem();
    // The handler copies the body because it runs after Member has returned and its parameter is
    // gone.
    return std::make_unique<TlsServer>(o, [body](const ServerRequest& req, ServerConn& conn) {
      if (req.path != "/metrics") return conn.Respond(404, "text/plain", "404 page not found\n");
      conn.Respond(200, "text/plain; version=0.0.4", body);
    });
  }

  // Collects into a set because the order of metrics from different members is not fixed. The
  // label is dereferenced unchecked, so each cached metric must carry one.
  std::set<std::string> Instances(const Scraper& s, const std::string& family) {
    std::set<std::string> out;
    for (const auto& m : s.GetCache(family)) out.insert(*m.FindLabel("instance"));
    return out;
  }

  TestPki pki_;
  TempDir dir_;
  config::Configure conf_;
  tests::support::CapturedLines log_{tests::support::kOwnUndatedWriter};
};

TEST_F(EtcdScraperTest, MergesHostsWithTheirInstanceLabels) {
  // One port for every member; another test may hold it on the other addresses.
  std::unique_ptr<TlsServer> a, b, v6;
  uint16_t port = 0;
  // Member a binds port 0, takes whatever port it is given, and the other two must then get the
  // same number. If either throws, v6 stays null and the next attempt starts over with a new port.
  for (int attempt = 0; attempt < 5 && !v6; ++attempt) {
    a = Member("127.0.0.1", 0, kExposition);
    port = a->port();
    try {
      b = Member("127.0.0.2", port, kExposition);
      v6 = Member("::1", port, kExposition);
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_TRUE(v6);
  conf_.EtcdPort = std::to_string(port);
  conf_.EtcdHosts = {"127.0.0.1", "127.0.0.2", "::1"};
  auto client = client::NewEtcdClient(conf_, log_.writer());
  // Good certificate settings load without a log line, so later lines come from scraping.
  EXPECT_THAT(log_.Lines(), IsEmpty());
  Scraper scraper(conf_, *client, log_.writer());
  EXPECT_TRUE(scraper.GetCache("etcd_server_has_leader").empty());
  scraper.collectMetrics();
  std::string p = conf_.EtcdPort;
  EXPECT_EQ(Instances(scraper, "etcd_server_has_leader"),
            (std::set<std::string>{"https://127.0.0.1:" + p + "/metrics",
                                   "https://127.0.0.2:" + p + "/metrics",
                                   "https://::1:" + p + "/metrics"}));
  EXPECT_EQ(scraper.GetCache("go_goroutines").size(), 3u);

  // With one member gone, the next cycle must drop its instance instead of keeping the old value,
  // while the other two stay.
  b.reset();
  scraper.collectMetrics();
  EXPECT_EQ(Instances(scraper, "etcd_server_has_leader"),
            (std::set<std::string>{"https://127.0.0.1:" + p + "/metrics",
                                   "https://::1:" + p + "/metrics"}));
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("Error making request: dial tcp 127.0.0.2:" + p)));
}

TEST_F(EtcdScraperTest, GarbageAfterGoodFamiliesKeepsThem) {
  auto a = Member("127.0.0.1", 0, std::string(kExposition) + "<html>oops</html>\n");
  conf_.EtcdPort = std::to_string(a->port());
  conf_.EtcdHosts = {"127.0.0.1"};
  auto client = client::NewEtcdClient(conf_, log_.writer());
  Scraper scraper(conf_, *client, log_.writer());
  scraper.collectMetrics();
  EXPECT_EQ(scraper.GetCache("etcd_server_has_leader").size(), 1u);
  EXPECT_EQ(scraper.GetCache("go_goroutines").size(), 1u);
  // The text after the comma is the start of the logged body, not the line that failed to parse.
  EXPECT_THAT(log_.Text(), HasSubstr("Error parsing response body: text format parsing error in "
                                     "line 5: invalid metric name, # TYPE etcd_server_has_leader"));
}

TEST_F(EtcdScraperTest, BadSettingsFailEveryRequest) {
  auto a = Member("127.0.0.1", 0, kExposition);
  conf_.EtcdPort = std::to_string(a->port());
  conf_.EtcdHosts = {"127.0.0.1"};
  // Without its leading slash the endpoint runs into the port, as in 4000metrics, so the request
  // fails before anything is sent.
  conf_.EtcdMetricsEndpoint = "metrics";
  auto client = client::NewEtcdClient(conf_, log_.writer());
  Scraper scraper(conf_, *client, log_.writer());
  scraper.collectMetrics();
  EXPECT_TRUE(scraper.GetCache("etcd_server_has_leader").empty());
  EXPECT_THAT(log_.Lines(), Contains(HasSubstr("Error making request: invalid port")));

  // A separate log keeps the lines of the first client out of the count asserted below.
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  conf_.EtcdMetricsEndpoint = "/metrics";
  conf_.EtcdClientKeyPath = dir_.path() + "/missing.key";
  conf_.EtcdCaCertPath = dir_.Write("empty-ca.crt", "not a certificate\n");
  auto keyless = client::NewEtcdClient(conf_, log.writer());
  ASSERT_EQ(log.Lines().size(), 1u) << "a CA file without certificates is no error";
  EXPECT_THAT(log.Lines()[0], HasSubstr("Error loading key pair: open "));
  // The key problem is only logged when the client is built; requests through that client then
  // fail in the handshake.
  Scraper failing(conf_, *keyless, log.writer());
  failing.collectMetrics();
  EXPECT_THAT(log.Lines().back(), HasSubstr("Error making request: tls handshake"));

  // A cycle without hosts must still return, and leaves nothing in the cache.
  conf_.EtcdHosts.clear();
  Scraper none(conf_, *client, log_.writer());
  none.collectMetrics();
  EXPECT_TRUE(none.GetCache("etcd_server_has_leader").empty());
}

TEST_F(EtcdScraperTest, DoRunsCyclesInTheBackground) {
  auto a = Member("127.0.0.1", 0, kExposition);
  conf_.EtcdPort = std::to_string(a->port());
  conf_.EtcdHosts = {"127.0.0.1"};
  conf_.Cycle = 1;
  auto client = client::NewEtcdClient(conf_, log_.writer());
  Scraper scraper(conf_, *client, log_.writer());
  scraper.Do();
  // Do returns before the first cycle has finished, so this polls up to 200 times with 10 ms
  // pauses, about two seconds, and stops as soon as the family appears.
  for (int i = 0; i < 200 && scraper.GetCache("go_goroutines").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(scraper.GetCache("go_goroutines").size(), 1u);
}

}  // namespace
}  // namespace controlplane::scraper::etcd
