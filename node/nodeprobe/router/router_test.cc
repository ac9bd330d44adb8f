/*
 * Serves the real route table with the program's own server settings inside the test process, and
 * checks what the paths answer and where they are placed. RouteTable turns the profiler on and off
 * through a flag that the guard reads on each request. PlacementOf is tested as a plain function,
 * without a server. StalledRuntime puts a blocking handler on the stats route, fills that lane to
 * its bound, and shows that one more request is refused while paths outside the lane still answer.
 */
#include "node/nodeprobe/router/router.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_fetch.h"

namespace nodeprobe::router {
namespace {

using platform::http::testing::Fetch;
using namespace std::chrono_literals;

class RouteTable : public ::testing::Test {
 protected:
  RouteTable()
      : server_(ServeOptions("0"), [this](auto& req, auto& res) { router_.Serve(req, res); }) {
    // The server exists already at this point, but the tests send nothing until the constructor
    // has returned, so no request meets a half-filled table.
    RegisterRoutes(router_, [this] { return pprof_.load(); });
  }
  uint16_t port() const { return server_.port(); }

  // Atomic because the test thread writes it while server threads read it.
  std::atomic<bool> pprof_{false};
  platform::http::Router router_;
  // Declared last and so destroyed first, while the router its handler calls is still alive.
  platform::http::testing::TestServer server_;
};

TEST_F(RouteTable, HealthAnswersNineBytesToAnyMethod) {
  for (const char* method : {"GET", "POST", "DELETE", "FOO"}) {
    SCOPED_TRACE(method);
    const auto a = Fetch(port(), method, "/health");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"OK\": 1}");
    EXPECT_EQ(a.Header("Content-Type"), "application/json");
  }
  EXPECT_EQ(Fetch(port(), "GET", "/health/").status, 404);
  // A doubled slash is redirected to the clean path with the query kept, whereas a trailing slash
  // makes a different path that has no route.
  const auto moved = Fetch(port(), "GET", "//health?x=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("Location"), "/health?x=1");
}

TEST_F(RouteTable, StackDumpIsServedWhileProfilerIsOff) {
  const auto a = Fetch(port(), "GET", "/debug/goroutine");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "text/plain");
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(a.body.rfind("threads: total ", 0), 0u) << a.body;
}

TEST_F(RouteTable, ProfilerRoutesFollowTheGuard) {
  const char* paths[] = {"/debug/pprof/",         "/debug/pprof/cmdline", "/debug/pprof/heap",
                         "/debug/pprof/profile",  "/debug/pprof/symbol",  "/debug/pprof/trace",
                         "/debug/pprof/goroutine"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // While the switch is off, the paths with an exact route answer 404 just like those that go
    // through the prefix route.
    const auto a = Fetch(port(), "GET", path);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "404 page not found\n");
  }
  pprof_ = true;
  // Heap, goroutine, allocs and nothing have no exact route and reach the index handler through
  // the prefix. An unknown name there gets that handler's own text, not "404 page not found".
  struct Case {
    const char* path;
    int status;
    const char* starts_with;
  } cases[] = {
      {"/debug/pprof/", 200, "/debug/pprof/\n"},
      {"/debug/pprof/heap", 200, "<malloc"},
      {"/debug/pprof/goroutine", 200, "threads: total "},
      {"/debug/pprof/profile?seconds=0", 400, "invalid seconds "},
      {"/debug/pprof/symbol", 200, "num_symbols: "},
      {"/debug/pprof/trace", 501, "trace: "},
      {"/debug/pprof/allocs", 501, "allocs: "},
      {"/debug/pprof/nothing", 404, "Unknown profile\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto a = Fetch(port(), "GET", c.path);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body.rfind(c.starts_with, 0), 0u) << a.body.substr(0, 200);
  }
  const auto cmdline = Fetch(port(), "GET", "/debug/pprof/cmdline");
  EXPECT_EQ(cmdline.status, 200);
  EXPECT_NE(cmdline.body.find("node_nodeprobe_router_test"), std::string::npos);
  // The argument list must not end in the NUL byte that closes the kernel's own cmdline file.
  EXPECT_NE(cmdline.body.back(), '\0');
}

TEST(Placement, PeerBoundRoutesTakeTheirLanesAndHealthNoQueue) {
  // The near misses fix the borders: "/containers" lacks the slash and is shared, while
  // "/container/" has the prefix and goes to the runtime lane even without an id.
  struct Case {
    const char* path;
    Placement where;
  } cases[] = {
      {"/health", Placement::kIoThread},
      {"/health/", Placement::kShared},
      {"//health", Placement::kShared},
      {"/debug/goroutine", Placement::kStackDump},
      {"/debug/pprof/goroutine", Placement::kStackDump},
      {"/debug/goroutine/", Placement::kShared},
      {"/debug/pprof/profile", Placement::kProfile},
      {"/debug/pprof/", Placement::kShared},
      {"/debug/pprof/heap", Placement::kShared},
      {"/debug/pprof/cmdline", Placement::kShared},
      {"/container", Placement::kKubernetes},
      {"/container/abc/logs", Placement::kKubernetes},
      {"/container/abc", Placement::kRuntime},
      {"/container/abc/stats", Placement::kRuntime},
      {"/container/abc/volumes", Placement::kRuntime},
      {"/container/abc/netstat", Placement::kRuntime},
      {"/container/", Placement::kRuntime},
      {"/containers", Placement::kShared},
      {"/host/disks", Placement::kShared},
      {"/host/processes", Placement::kShared},
      {"/nothing", Placement::kShared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PlacementOf(c.path), c.where);
  }
}

// nodeprobe's routes and server settings, with the stats handler replaced by one that stays
// until released, as it does while the runtime is stalled.
class StalledRuntime : public ::testing::Test {
 protected:
  StalledRuntime()
      : released_(release_.get_future().share()),
        server_(ServeOptions("0"), [this](auto& req, auto& res) { router_.Serve(req, res); }) {
    // Registered ahead of the real table. Routes are tried in order, so this one hides the stats
    // route that RegisterRoutes adds next.
    router_.Handle("/container/{containerid}/stats", [this](auto&, auto& res) {
      // Counted before the wait, and no handler can finish before the release, so the count is the
      // number running at the same moment.
      started_.fetch_add(1);
      released_.wait();
      platform::http::Json(res, "{}");
    });
    RegisterRoutes(router_, [] { return false; });
  }
  ~StalledRuntime() override {
    // A failed ASSERT can end the test before the release, and the handlers would then wait for
    // good while the server is being destroyed. `done_` prevents a second set_value, which would
    // throw.
    if (!done_) release_.set_value();
  }
  uint16_t port() const { return server_.port(); }

  std::promise<void> release_;
  // Taken from release_, so it must be declared after it. It is shared because many handlers wait
  // for the one release.
  std::shared_future<void> released_;
  bool done_ = false;
  std::atomic<unsigned> started_{0};
  platform::http::Router router_;
  platform::http::testing::TestServer server_;
};

TEST_F(StalledRuntime, FillsItsOwnLaneOnlyAndEveryOtherRouteAnswers) {
  // Held requests, each on a connection of its own that is read only at the end.
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> held;
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port());
  for (unsigned i = 0; i < kPeerLaneBound; ++i) {
    held.emplace_back(ioc);
    held.back().connect(at);
    boost::asio::write(held.back(), boost::asio::buffer(
        "GET /container/c" + std::to_string(i) + "/stats HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  const auto end = std::chrono::steady_clock::now() + 10s;
  // The deadline turns a lane that runs too few requests into a failed check below instead of an
  // endless wait.
  while (started_.load() < kPeerLaneBound && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(started_.load(), kPeerLaneBound) << "each held request runs at once";

  // This is request 257 for a lane with 256 threads and no waiting places, so it is refused at
  // once and not queued.
  const auto beyond = Fetch(port(), "GET", "/container/more/stats");
  EXPECT_EQ(beyond.status, 503);
  EXPECT_EQ(beyond.body, "503 Service Unavailable");
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/health", 200},
      {"/debug/pprof/heap", 404},
      {"/nothing", 404},
  };
  // None of these paths belongs to the full lane: "/health" runs on the I/O thread and the other
  // two on the shared workers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(port(), "GET", c.path).status, c.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }

  // Lets the held handlers finish. Reading every connection afterwards shows that the refused
  // request cost none of the earlier ones its answer.
  release_.set_value();
  done_ = true;
  for (auto& socket : held) {
    boost::beast::flat_buffer buffer;
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::error_code ec;
    boost::beast::http::read(socket, buffer, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 200u);
  }
}

}  // namespace
}  // namespace nodeprobe::router
