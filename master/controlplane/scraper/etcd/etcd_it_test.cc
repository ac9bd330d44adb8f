/*
 * Runs the etcd scraper against real etcd processes, from the TLS fetch to the JSON that the
 * router serves. SetUp issues one certificate, starts two independent single-member clusters on
 * two loopback addresses and waits until both answer over mutual TLS. The tests then run cycles by
 * calling collectMetrics themselves, so no background loop is involved. Stopping one member shows
 * how the next cycle treats a host that is gone.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <set>
#include <thread>

#include "master/controlplane/pkg/client/client.h"
#include "master/controlplane/router/handlers.h"
#include "master/controlplane/router/router.h"
#include "master/controlplane/scraper/etcd/etcd.h"
#include "tests/support/logcapture/captured_lines.h"
#include "platform/http/server.h"
#include "platform/prom/text_parser.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/tempdir/temp_dir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that etcd inherits
// the environment of the test.
extern char** environ;

namespace controlplane::scraper::etcd {
namespace {

using tests::support::TempDir;
using tests::support::kube::TestPki;

// A port free on every given loopback address at the moment of asking.
uint16_t FreePort(const std::vector<std::string>& addresses) {
  namespace asio = boost::asio;
  // The kernel picks a port for the first address and the others then try the same number. If one
  // of them has it in use, a new attempt asks for another port; 0 means that 50 attempts failed.
  for (int attempt = 0; attempt < 50; ++attempt) {
    asio::io_context ioc;
    asio::ip::tcp::acceptor first(ioc, {asio::ip::make_address(addresses[0]), 0});
    uint16_t port = first.local_endpoint().port();
    bool free = true;
    // With a single address this loop does not run and the first port is taken at once.
    for (size_t i = 1; i < addresses.size() && free; ++i) {
      boost::system::error_code ec;
      asio::ip::tcp::acceptor other(ioc);
      other.open(asio::ip::tcp::v4());
      // The error code overload turns an occupied port into another attempt instead of an
      // exception.
      other.bind({asio::ip::make_address(addresses[i]), port}, ec);
      free = !ec;
    }
    if (free) return port;
  }
  return 0;
}

// One single-member etcd with mutual TLS on address:client_port, stopped by its pid.
class EtcdMember {
 public:
  // Returns as soon as the process is spawned; whether etcd answers yet must be checked
  // separately, as SetUp does.
  EtcdMember(const TempDir& dir, const std::string& name, const std::string& address,
             uint16_t client_port, const std::string& cert, const std::string& key,
             const std::string& ca) {
    std::string client = "https://" + address + ":" + std::to_string(client_port);
    std::string peer = "http://" + address + ":" + std::to_string(FreePort({address}));
    std::vector<std::string> args = {"etcd",
                                     "--name",
                                     name,
                                     "--data-dir",
                                     dir.path() + "/" + name,
                                     "--listen-client-urls",
                                     client,
                                     "--advertise-client-urls",
                                     client,
                                     "--listen-peer-urls",
                                     peer,
                                     "--initial-advertise-peer-urls",
                                     peer,
                                     "--initial-cluster",
                                     name + "=" + peer,
                                     "--cert-file",
                                     cert,
                                     "--key-file",
                                     key,
                                     "--trusted-ca-file",
                                     ca,
                                     "--client-cert-auth"};
    // The pointers refer to the strings in args, which must stay unchanged until the spawn call.
    // The array has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir.path() + "/" + name + ".log";
    // The actions run in the child in the order they are added: standard output is opened on the
    // log file first, then standard error is made a copy of it. The reverse order would leave
    // standard error where it was.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "etcd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~EtcdMember() { Stop(); }
  // May be called repeatedly, by a test and again by the destructor. Waiting for the process reaps
  // it and means that its port is closed when this returns. The test on pid_ also matters because
  // kill with 0 or -1 would signal whole groups of processes.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class EtcdIntegrationTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies can count on two running
  // members.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "integration tests run as root";
    if (system("command -v etcd >/dev/null 2>&1") != 0) GTEST_SKIP() << "etcd is not installed";
    // The same pair serves as the members' server certificate and as the scraper's client
    // certificate; the addresses are the names it is valid for.
    tests::support::kube::KeyPair pair = pki_.Issue("etcd", {"127.0.0.1", "127.0.0.2", "::1"});
    conf_.CollectEtcdMonitoringEnabled = true;
    conf_.EtcdCaCertPath = dir_.Write("pki/ca.crt", pki_.ca_pem());
    conf_.EtcdClientCertPath = dir_.Write("pki/server.crt", pair.cert_pem);
    conf_.EtcdClientKeyPath = dir_.Write("pki/server.key", pair.key_pem);
    // The configuration has one port for all hosts, so the number must be free on both addresses.
    port_ = FreePort({"127.0.0.1", "127.0.0.2"});
    ASSERT_NE(port_, 0);
    conf_.EtcdPort = std::to_string(port_);
    conf_.EtcdHosts = {"127.0.0.1", "127.0.0.2"};
    for (auto [name, address] : {std::pair{"m1", "127.0.0.1"}, std::pair{"m2", "127.0.0.2"}}) {
      members_.push_back(
          std::make_unique<EtcdMember>(dir_, name, address, port_, conf_.EtcdClientCertPath,
                                       conf_.EtcdClientKeyPath, conf_.EtcdCaCertPath));
      ASSERT_TRUE(members_.back()->started());
    }
    // The client is made after the certificate paths are set, because it is built from conf_.
    client_ = client::NewEtcdClient(conf_, log_.writer());
    for (const std::string& host : conf_.EtcdHosts) {
      std::string url = "https://" + host + ":" + conf_.EtcdPort + "/metrics";
      bool up = false;
      // Up to 150 tries with 100 ms between give each member about 15 seconds, plus the time of
      // the requests. A refused connection just counts as not up yet.
      for (int i = 0; i < 150 && !up; ++i) {
        auto r = client_->Get(url);
        up = r.ok() && r->status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(up) << url << " did not come up";
    }
  }

  // Must equal the URL that the scraper builds, because that URL becomes the "instance" label.
  std::string Instance(const std::string& host) {
    return "https://" + host + ":" + conf_.EtcdPort + "/metrics";
  }

  // Members are destroyed in reverse order, so the etcd processes are stopped before the directory
  // with their data and keys goes.
  TestPki pki_;
  TempDir dir_;
  config::Configure conf_;
  tests::support::CapturedLines log_{tests::support::kOwnUndatedWriter};
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<EtcdMember>> members_;
  std::unique_ptr<platform::httpclient::Client> client_;
};

TEST_F(EtcdIntegrationTest, ScrapesBothMembersAndServesThemAsJson) {
  Scraper scraper(conf_, *client_, log_.writer());
  scraper.collectMetrics();
  std::set<std::string> instances;
  for (const auto& m : scraper.GetCache("etcd_server_has_leader")) {
    instances.insert(*m.FindLabel("instance"));
    // A value of 1 means that the member sees a leader, which a cluster of one elects by itself.
    EXPECT_EQ(m.value, 1);
  }
  EXPECT_EQ(instances, (std::set<std::string>{Instance("127.0.0.1"), Instance("127.0.0.2")}))
      << log_.Text();
  for (const auto& m : scraper.GetCache("etcd_server_proposals_committed_total")) {
    // The cached metrics are expected as gauges, even for a family whose name ends in "_total".
    EXPECT_EQ(m.type, platform::prom::MetricType::kGauge);
  }

  // The callback asks the scraper at the time of a request, so later cycles show up without
  // rebuilding the routes. The other two groups are not enabled and get no source.
  router::Handlers handlers(
      conf_, log_.writer(), [&scraper](const std::string& f) { return scraper.GetCache(f); },
      nullptr, nullptr);
  auto routes = router::NewRouter(conf_, handlers);
  platform::http::ServerOptions options;
  options.address = "127.0.0.1";
  platform::http::Server server(options, router::httpHandler(conf_, *routes, log_.writer()));
  ASSERT_TRUE(server.Listen().ok());
  // Declared after server, so the thread is joined before the server is destroyed.
  std::jthread serving([&server] { (void)server.Serve(); });
  platform::httpclient::Client http({});
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/etcd-server-has-leader";
  auto answer = http.Get(url);
  ASSERT_TRUE(answer.ok()) << answer.error().Text();
  // The strings are compared in full, which fixes the key order and the number format of the JSON.
  std::string one = "{\"gauge\":1,\"instance\":\"" + Instance("127.0.0.1") + "\"}";
  std::string two = "{\"gauge\":1,\"instance\":\"" + Instance("127.0.0.2") + "\"}";
  // Either order of the two members is accepted.
  EXPECT_THAT(answer->body,
              ::testing::AnyOf("[" + one + "," + two + "]\n", "[" + two + "," + one + "]\n"));

  // Stop returns after the process has exited, so the next cycle is sure to find the second member
  // gone. Its metric must then disappear instead of keeping the last value.
  members_[1]->Stop();
  scraper.collectMetrics();
  answer = http.Get(url);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->body, "[" + one + "]\n");
  // Serve has to return before the thread can be joined at the end of the test.
  server.Stop();
}

TEST_F(EtcdIntegrationTest, RealExpositionParsesWhole) {
  auto r = client_->Get(Instance("127.0.0.1"));
  ASSERT_TRUE(r.ok());
  platform::prom::FamilyMap families;
  // The text goes straight to the parser, without the scraper's merge, so the families keep the
  // types that etcd declares.
  base::Status s = platform::prom::ParseText(r->body, families);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_GT(families.size(), 100u);
  for (const auto& [name, family] : families) {
    if (family.type != platform::prom::MetricType::kHistogram) continue;
    for (const auto& m : family.metrics) {
      ASSERT_FALSE(m.histogram.buckets.empty()) << name;
      // Bucket counts are cumulative, so the last one covers all the samples. With buckets of 3, 5
      // and 7 the sample count must be 7; a bucket lost in parsing would break this.
      EXPECT_EQ(m.histogram.buckets.back().cumulative_count, m.histogram.sample_count) << name;
    }
  }

  platform::httpclient::Client anonymous({});
  // The CA file lets this client verify the server, which leaves the missing client certificate as
  // the reason for the failure.
  EXPECT_TRUE(anonymous.AddCaFile(conf_.EtcdCaCertPath).ok());
  EXPECT_FALSE(anonymous.Get(Instance("127.0.0.1")).ok()) << "etcd demands a client certificate";
}

}  // namespace
}  // namespace controlplane::scraper::etcd
