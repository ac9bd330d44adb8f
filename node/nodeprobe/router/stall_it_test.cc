#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/router/router.h"
#include "platform/http/test_fetch.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/runtimes/kube_client.h"
#include "tests/support/runtimes/process.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::router {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using platform::http::testing::Fetch;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;
using tests::support::runtimes::Containerd;
using namespace std::chrono_literals;

constexpr int kHeldClients = 100;
constexpr int64_t kHealthLimitMs = 250;

// Requests written each on a connection of its own, whose answers are read later.
class HeldRequests {
 public:
  HeldRequests(uint16_t port, const std::string& target, int count) {
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      sockets_.emplace_back(ioc_);
      sockets_.back().connect(at);
      asio::write(sockets_.back(), asio::buffer(request));
    }
  }

  // The status of each answer, 0 for none within `limit` of the call.
  std::vector<int> Statuses(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<int> out;
    for (auto& socket : sockets_) {
      const auto left = std::max<std::chrono::steady_clock::duration>(
          end - std::chrono::steady_clock::now(), 1ms);
      const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      timeval tv{static_cast<time_t>(left_us / 1000000), static_cast<suseconds_t>(left_us % 1000000)};
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      boost::beast::flat_buffer buffer;
      bhttp::response<bhttp::string_body> res;
      boost::beast::error_code ec;
      bhttp::read(socket, buffer, res, ec);
      out.push_back(ec ? 0 : static_cast<int>(res.result_int()));
    }
    return out;
  }

 private:
  asio::io_context ioc_;
  std::vector<asio::ip::tcp::socket> sockets_;
};

// SIGSTOP to a daemon for the life of the object.
class Paused {
 public:
  explicit Paused(pid_t pid) : pid_(pid) {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  ~Paused() { Resume(); }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

// Asks "/health" on fresh connections, as a liveness probe does, for `span`; the slowest
// round trip, or a large value when one was not answered 200.
std::chrono::milliseconds SlowestHealth(uint16_t port, std::chrono::milliseconds span) {
  std::chrono::steady_clock::duration slowest{};
  const auto end = std::chrono::steady_clock::now() + span;
  int asked = 0;
  while (std::chrono::steady_clock::now() < end || asked < 10) {
    const auto start = std::chrono::steady_clock::now();
    const auto a = Fetch(port, "GET", "/health");
    const auto took = std::chrono::steady_clock::now() - start;
    if (a.status != 200 || a.body != "{\"OK\": 1}") return std::chrono::hours(1);
    slowest = std::max(slowest, took);
    ++asked;
    std::this_thread::sleep_for(20ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(slowest);
}

// A containerd of the test's own with one busybox container, a fake Kubernetes API, and
// nodeprobe's routes served in-process with the program's server settings. The container is in
// no pod of the node, so every stats request lists the pods again, as one whose cached
// restart count is older than a minute does.
class StalledPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    dir_ = new tests::support::TempDir();
    setenv("QUORIX_CONFIG_HOME", dir_->path().c_str(), 1);
    setenv("host_path_prefix", "/", 1);
    setenv("NODE_NAME", "node-stall", 1);
    std::random_device rd;
    id_ = "np-stall-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
    containerd_ = new Containerd(dir_->path() + "/cd");
    std::filesystem::create_directories(containerd_->dir());
    ASSERT_TRUE(containerd_->Start().ok())
        << tests::support::Slurp(containerd_->dir() + "/containerd.log");
    ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(dir_->path() + "/rootfs").ok());
    auto run =
        containerd_->RunContainer("k8s.io", id_, dir_->path() + "/rootfs", {"/bin/sleep", "600"});
    ASSERT_TRUE(run.ok()) << run.error().Text();
    pki_ = new TestPki();
    api_ = new FakeApiServer(*pki_);
    nlohmann::json pod = FakeApiServer::MakePod("default", "other", {}, "10.1.0.7");
    pod["spec"]["nodeName"] = "node-stall";
    pod["status"]["containerStatuses"] = {
        {{"name", "main"}, {"containerID", "containerd://not-" + id_}, {"restartCount", 1}}};
    api_->Put("pods", pod);
    auto kube = tests::support::runtimes::KubeClientFor(*api_, *pki_);
    ASSERT_TRUE(kube);
    client::SetKubernetesClientForTest(kube);
    client::SetSocketsForTest(containerd_->socket(), dir_->path() + "/docker.sock");
    (void)config::GetConfig();
    config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
    router_ = new platform::http::Router();
    RegisterRoutes(*router_, [] { return false; });
    server_ = new platform::http::testing::TestServer(
        ServeOptions("0"),
        [](platform::http::Request& q, platform::http::Response& s) { router_->Serve(q, s); });
  }

  static void TearDownTestSuite() {
    delete server_;
    delete router_;
    client::SetKubernetesClientForTest(nullptr);
    delete api_;
    delete pki_;
    delete containerd_;
    delete dir_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd and runc";
    ASSERT_TRUE(server_ && server_->port() != 0);
    // Connected, namespaces listed: what the stall then holds is the request itself.
    const auto warm = Fetch(server_->port(), "GET", Stats());
    ASSERT_EQ(warm.status, 200) << warm.body;
  }

  static std::string Stats() { return "/container/" + id_ + "/stats"; }

  static inline tests::support::TempDir* dir_ = nullptr;
  static inline Containerd* containerd_ = nullptr;
  static inline TestPki* pki_ = nullptr;
  static inline FakeApiServer* api_ = nullptr;
  static inline platform::http::Router* router_ = nullptr;
  static inline platform::http::testing::TestServer* server_ = nullptr;
  static inline std::string id_;
};

TEST_F(StalledPeers, AStoppedContainerdHoldsOnlyItsOwnRequests) {
  const uint16_t port = server_->port();
  ASSERT_GT(containerd_->pid(), 0);
  Paused paused(containerd_->pid());
  HeldRequests held(port, Stats(), kHeldClients);
  // Let the server take them all before "/health" is asked.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(SlowestHealth(port, 1s).count(), kHealthLimitMs) << "ms for the slowest";
  paused.Resume();
  const std::vector<int> statuses = held.Statuses(15s);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kHeldClients);
  EXPECT_EQ(Fetch(port, "GET", Stats()).status, 200);
}

TEST_F(StalledPeers, AHungKubernetesApiHoldsOnlyTheRequestsThatWaitOnIt) {
  const uint16_t port = server_->port();
  api_->StallPodLists(true);
  HeldRequests held(port, Stats(), kHeldClients);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (api_->StalledPodLists() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  const bool reached = api_->StalledPodLists() > 0;
  std::this_thread::sleep_for(300ms);
  const auto slowest = SlowestHealth(port, 1s);
  api_->StallPodLists(false);
  ASSERT_TRUE(reached) << "the stats requests never asked for the pods";
  EXPECT_LT(slowest.count(), kHealthLimitMs) << "ms for the slowest";
  const std::vector<int> statuses = held.Statuses(15s);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kHeldClients);
  EXPECT_EQ(Fetch(port, "GET", Stats()).status, 200);
}

}  // namespace
}  // namespace nodeprobe::router
