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
#include "node/nodeprobe/router/containerd_node_fixture.h"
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
class StalledPeers : public testing::ContainerdNode {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    StartNode({"np-stall", "node-stall", "other", "not-", 1, ServeOptions("0")});
  }
  static void TearDownTestSuite() { StopNode(); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd and runc";
    ASSERT_TRUE(server_ && server_->port() != 0);
    // Connected, namespaces listed: what the stall then holds is the request itself.
    const auto warm = Fetch(server_->port(), "GET", Stats());
    ASSERT_EQ(warm.status, 200) << warm.body;
  }

  static std::string Stats() { return "/container/" + id_ + "/stats"; }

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
