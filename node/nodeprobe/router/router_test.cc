#include "node/nodeprobe/router/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/http/test_fetch.h"

namespace nodeprobe::router {
namespace {

using platform::http::testing::Fetch;

class RouteTable : public ::testing::Test {
 protected:
  RouteTable() : server_({}, [this](auto& req, auto& res) { router_.Serve(req, res); }) {
    RegisterRoutes(router_, [this] { return pprof_.load(); });
  }
  uint16_t port() const { return server_.port(); }

  std::atomic<bool> pprof_{false};
  platform::http::Router router_;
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
  const auto moved = Fetch(port(), "GET", "//health?x=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.Header("Location"), "/health?x=1");
}

TEST_F(RouteTable, StackDumpIsServedWhileProfilerIsOff) {
  const auto a = Fetch(port(), "GET", "/debug/goroutine");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "text/plain");
  EXPECT_EQ(a.body.rfind("threads: total ", 0), 0u) << a.body;
}

TEST_F(RouteTable, ProfilerRoutesFollowTheGuard) {
  const char* paths[] = {"/debug/pprof/",         "/debug/pprof/cmdline", "/debug/pprof/heap",
                         "/debug/pprof/profile",  "/debug/pprof/symbol",  "/debug/pprof/trace",
                         "/debug/pprof/goroutine"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const auto a = Fetch(port(), "GET", path);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "404 page not found\n");
  }
  pprof_ = true;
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
  EXPECT_NE(cmdline.body.back(), '\0');
}

TEST(StackDumpLane, TakesTheDumpsAndNothingElse) {
  const platform::http::Lane lane = StackDumpLane();
  EXPECT_EQ(lane.threads, 1u);
  struct Case {
    const char* path;
    bool dump;
  } cases[] = {{"/debug/goroutine", true}, {"/debug/pprof/goroutine", true}, {"/health", false},
               {"/debug/pprof/", false},   {"/debug/goroutine/", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::http::Request req;
    req.path = c.path;
    EXPECT_EQ(lane.match(req), c.dump);
  }
}

}  // namespace
}  // namespace nodeprobe::router
