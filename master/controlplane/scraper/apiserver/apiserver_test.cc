#include "master/controlplane/scraper/apiserver/apiserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/tempdir/temp_dir.h"

namespace controlplane::scraper::apiserver {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tests::support::kube::FakeApiServer;
using tests::support::TempDir;
using tests::support::kube::TestPki;

// Polls up to 500 times with 10 ms between, so about 5 seconds plus the time the condition takes.
// The last call covers a change during the final sleep.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ApiserverScraperTest : public ::testing::Test {
 protected:
  // pki_ is declared before the servers because their constructors use it. The two servers report
  // the same family, so their metrics can be told apart by the "instance" label.
  ApiserverScraperTest() : api1_(pki_, "127.0.0.1"), api2_(pki_, "127.0.0.2") {
    for (FakeApiServer* api : {&api1_, &api2_}) api->RequireToken("sa-token");
    api1_.SetMetrics("# TYPE go_goroutines gauge\ngo_goroutines 10\n");
    api2_.SetMetrics("# TYPE go_goroutines gauge\ngo_goroutines 20\n");
    // The in-cluster source names api1_ alone, so lists and watches never go to api2_.
    source_.service_host = "127.0.0.1";
    source_.service_port = std::to_string(api1_.port());
    // The token file must hold what RequireToken expects, and the CA file must be the one that
    // issued the servers' certificates.
    source_.token_path = dir_.Write("sa/token", "sa-token");
    source_.ca_path = dir_.Write("sa/ca.crt", pki_.ca_pem());
    conf_.CollectKubeApiserverMonitoringEnabled = true;
    // A cycle of one second fits several times into the 5 seconds that Eventually waits.
    conf_.Cycle = 1;
  }

  std::string Url(const FakeApiServer& api) const { return api.Url(); }

  // Collects the URLs whose metrics are in the cache now. The dereference relies on the merge
  // having put an "instance" label on each metric.
  std::set<std::string> Instances(const Scraper& s) {
    std::set<std::string> out;
    for (const auto& m : s.GetCache("go_goroutines")) out.insert(*m.FindLabel("instance"));
    return out;
  }

  TestPki pki_;
  TempDir dir_;
  FakeApiServer api1_;
  FakeApiServer api2_;
  platform::kube::InClusterSource source_;
  config::Configure conf_;
  tests::support::CapturedLines log_{tests::support::kOwnUndatedWriter};
};

TEST_F(ApiserverScraperTest, ScrapesEveryEndpointOfTheDefaultKubernetesObject) {
  api1_.Put("endpoints", FakeApiServer::MakeEndpoints(
                             "default", "kubernetes",
                             {{"127.0.0.1", api1_.port()}, {"127.0.0.2", api2_.port()}}));
  client::KubeClients clients(conf_, log_.writer(), source_);
  Scraper scraper(conf_, clients, log_.writer());
  scraper.Do();
  std::set<std::string> both = {Url(api1_), Url(api2_)};
  // Nothing is in the cache until the first list has arrived and a cycle has run, so this waits
  // for both.
  ASSERT_TRUE(Eventually([&] { return Instances(scraper) == both; })) << log_.Text();

  // A same-named object elsewhere is no target list, and deleting another object changes nothing.
  api1_.Put("endpoints", FakeApiServer::MakeEndpoints("evil", "kubernetes", {{"127.0.0.2", 1}}));
  api1_.Put("endpoints", FakeApiServer::MakeEndpoints("app", "web", {{"10.1.0.1", 443}}));
  api1_.Delete("endpoints", "app", "web");
  api1_.Put("endpoints", FakeApiServer::MakeEndpoints("app", "marker", {}));
  // Events arrive in order: once the marker is in, the delete before it has been handled.
  ASSERT_TRUE(Eventually([&] { return scraper.GetEndpointsByName("app", "marker").has_value(); }));
  EXPECT_FALSE(scraper.GetEndpointsByName("app", "web").has_value());
  auto info = scraper.GetEndpointsByName("default", "kubernetes");
  ASSERT_TRUE(info);
  EXPECT_THAT(info->Urls, ElementsAre(Url(api1_), Url(api2_)));
  EXPECT_EQ(info->TargetClient.size(), 2u);
  // The object is recorded like any other, but its namespace is not "default", so no client is
  // made for its URL.
  EXPECT_TRUE(scraper.GetEndpointsByName("evil", "kubernetes")->TargetClient.empty());
  // A further cycle on the test's own thread shows that the added and deleted objects left the
  // targets unchanged.
  scraper.collectMetrics();
  EXPECT_EQ(Instances(scraper), both);

  // The object changes: the next cycles follow it.
  api1_.Put("endpoints",
            FakeApiServer::MakeEndpoints("default", "kubernetes", {{"127.0.0.2", api2_.port()}}));
  // The cache is replaced as a whole, so api1_'s metrics vanish once a cycle has used the new
  // record.
  ASSERT_TRUE(Eventually([&] { return Instances(scraper) == std::set<std::string>{Url(api2_)}; }));
}

TEST_F(ApiserverScraperTest, OnlyReadyHttpsPortsBecomeUrls) {
  // Do is not called, so there is no watch and the object below is the sole input.
  client::KubeClients clients(conf_, log_.writer(), source_);
  Scraper scraper(conf_, clients, log_.writer());
  nlohmann::json object = {{"kind", "Endpoints"},
                           {"metadata", {{"name", "kubernetes"}, {"namespace", "default"}}},
                           {"subsets",
                            {{{"addresses", {{{"ip", "10.0.0.1"}}, {{"ip", "fd00::5"}}}},
                              {"notReadyAddresses", {{{"ip", "10.0.0.9"}}}},
                              {"ports",
                               {{{"name", "https"}, {"port", 6443}},
                                {{"name", "metrics"}, {"port", 8080}},
                                {{"name", "HTTPS"}, {"port", 7443}}}}}}}};
  scraper.updateURLs(object);
  auto info = scraper.GetEndpointsByName("default", "kubernetes");
  ASSERT_TRUE(info);
  EXPECT_THAT(info->Urls, ElementsAre("https://10.0.0.1:6443", "https://[fd00::5]:6443"));

  // An object of another kind is logged and dropped without throwing.
  scraper.updateURLs({{"kind", "Pod"}, {"metadata", {{"name", "x"}}}});
  EXPECT_THAT(log_.Lines(), ::testing::Contains("Object is not an Endpoints"));
}

TEST_F(ApiserverScraperTest, EmptyOrMissingTargetsLeaveTheCache) {
  conf_.Debug = true;
  client::KubeClients clients(conf_, log_.writer(), source_);
  Scraper scraper(conf_, clients, log_.writer());
  // With no record for the target, the cycle returns before it fetches or publishes anything.
  scraper.collectMetrics();
  EXPECT_THAT(log_.Lines(), ::testing::Contains("GetEndpointsByName(kubernetes)=nil"));
  // Println puts a space between its arguments and the literals bring their own, hence the double
  // spaces around the family name.
  const std::string miss = "can not get metrics from cache, family name  go_goroutines  is nil";
  // Checking for absence first ties the line to the GetCache call that follows.
  EXPECT_THAT(log_.Lines(), ::testing::Not(::testing::Contains(miss)));
  scraper.GetCache("go_goroutines");
  EXPECT_THAT(log_.Lines(), ::testing::Contains(miss));
}

TEST_F(ApiserverScraperTest, UnreachableApiDoesNotHoldUpTheCaller) {
  // Connections to port 1 are expected to be refused, so the first list never completes.
  source_.service_port = "1";
  client::KubeClients clients(conf_, log_.writer(), source_);
  platform::kube::InformerOptions options;
  options.retry_delay = std::chrono::milliseconds(50);
  auto start = std::chrono::steady_clock::now();
  {
    // The inner scope destroys the scraper while its loop is still waiting for the first sync,
    // which must not hang.
    Scraper scraper(conf_, clients, log_.writer(), options);
    scraper.Do();
    // The bound covers construction and Do, which must return without waiting for a connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_TRUE(
        Eventually([&] { return log_.Text().find("Endpoints watch error") != std::string::npos; }));
    EXPECT_TRUE(scraper.GetCache("go_goroutines").empty());
  }
  EXPECT_THAT(log_.Text(), HasSubstr("list /api/v1/endpoints: dial tcp 127.0.0.1:1"));
}

TEST_F(ApiserverScraperTest, FailingWatchBacksOffAndLogsOncePerChange) {
  // The server now refuses the token in the file, so listing keeps failing although the connection
  // works.
  api1_.RequireToken("another-token");
  client::KubeClients clients(conf_, log_.writer(), source_);
  platform::kube::InformerOptions options;
  options.retry_delay = std::chrono::milliseconds(10);
  options.max_retry_delay = std::chrono::milliseconds(40);
  Scraper scraper(conf_, clients, log_.writer(), options);
  auto start = std::chrono::steady_clock::now();
  scraper.Do();
  // Six requests have five pauses between them; the delay doubles from 10 ms until it reaches the
  // 40 ms limit.
  ASSERT_TRUE(Eventually([&] { return api1_.Requests("/api/v1/endpoints") >= 6; }));
  // Five pauses of 10, 20, 40, 40 and 40 ms at least.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  auto errors = [&] {
    std::vector<std::string> lines = log_.Lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Endpoints watch error") != std::string::npos;
    });
  };
  // Six equal failures leave a single line, since a repeated error is not reported again.
  EXPECT_EQ(errors(), 1) << log_.Text();

  api1_.RequireToken("sa-token");
  ASSERT_TRUE(Eventually([&] { return log_.Text().find("Endpoints watch recovered") !=
                                      std::string::npos; }));
  // The recovery is logged with its own text, so the number of error lines stays at one.
  EXPECT_EQ(errors(), 1);
}

}  // namespace
}  // namespace controlplane::scraper::apiserver
