/*
 * Calls the container handlers directly with hand-made requests, without nodeprobe's routes or
 * server, against a fake Kubernetes API. Suite setup names the node in the environment before it
 * asks for the configuration; each fixture then puts one pod on that node and one on another, and
 * installs a client for its API. The runtime setting and the client belong to the whole process,
 * so what one test sets can reach the next.
 */
#include "node/nodeprobe/handler/container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "node/nodeprobe/handler/parse_int.h"
#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/tools/util/runtime_util.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::handler {
namespace {

using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

// The prefix picks the base: "010" is 8, "0x10" is 16 and "0b101" is 5, while "08" fails because 8
// is no octal digit. An underscore may stand between digits or after a base prefix, but not first,
// last or doubled. The range is lopsided: -9223372036854775808 fits, the same number without its
// sign does not.
TEST(ParseIntAnyBase, BasesSignsAndUnderscores) {
  struct Case {
    const char* text;
    int64_t want;
    // Null when the text must parse; otherwise the exact message, and `want` is not looked at.
    const char* error;
  } cases[] = {
      {"10", 10, nullptr},
      {"010", 8, nullptr},
      {"0x10", 16, nullptr},
      {"0X1f", 31, nullptr},
      {"0o17", 15, nullptr},
      {"0b101", 5, nullptr},
      {"-12", -12, nullptr},
      {"+7", 7, nullptr},
      {"0", 0, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_ff", 255, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"abc", 0, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"08", 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0x", 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"1__0", 0, "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"_1", 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1_", 0, "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {" 1", 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"9223372036854775808", 0,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseIntAnyBase(c.text);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

// The handlers over a fake Kubernetes API with one pod on node "node-u".
class ContainerHandlers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the directory outlives this function and the environment variable keeps naming a
    // real place.
    static tests::support::TempDir home;
    setenv("QUORIX_CONFIG_HOME", home.path().c_str(), 1);
    // Set before the GetConfig call below, so that the node name is there when the configuration
    // is asked for.
    setenv("NODE_NAME", "node-u", 1);
    (void)config::GetConfig();
  }

  ContainerHandlers() : api_(pki_) {
    nlohmann::json pod = FakeApiServer::MakePod("app", "web", {}, "10.1.0.2");
    pod["spec"]["nodeName"] = "node-u";
    // "c0ffee2" has no scheme and begins with the other id, so a lookup by prefix would confuse
    // the two.
    pod["status"]["containerStatuses"] = {
        {{"name", "main"}, {"containerID", "containerd://c0ffee"}, {"restartCount", 2}},
        {{"name", "side"}, {"containerID", "c0ffee2"}, {"restartCount", 0}}};
    nlohmann::json elsewhere = FakeApiServer::MakePod("app", "far", {}, "10.1.0.3");
    elsewhere["spec"]["nodeName"] = "node-v";
    elsewhere["status"]["containerStatuses"] = {
        {{"name", "main"}, {"containerID", "containerd://beef"}}};
    api_.Put("pods", pod);
    api_.Put("pods", elsewhere);
    std::string log;
    for (int i = 1; i <= 20; ++i) log += "line " + std::to_string(i) + "\n";
    api_.SetPodLog("app", "web", "main", log);
    // The pod on the other node has a log too, so a lookup that reached it would answer "x"
    // instead of an error.
    api_.SetPodLog("app", "far", "main", "x\n");
    platform::kube::Config c;
    c.host = api_.Url();
    c.ca_data = pki_.ca_pem();
    auto created = platform::kube::Client::Create(c);
    client::SetKubernetesClientForTest(
        std::shared_ptr<const platform::kube::Client>(std::move(*created)));
  }
  // Runs before api_ is destroyed, so the process is not left holding a client for a server that
  // is gone.
  ~ContainerHandlers() override { client::SetKubernetesClientForTest(nullptr); }

  platform::http::Response Get(void (*handler)(platform::http::Request&, platform::http::Response&),
                               const std::string& id, const std::string& tail = "") {
    platform::http::Request req;
    // No route matching takes place, so even an empty id reaches the handler.
    req.vars = {{"containerid", id}, {"tail", tail}};
    platform::http::Response res;
    handler(req, res);
    return res;
  }

  // Declared before api_, which is constructed from it.
  TestPki pki_;
  FakeApiServer api_;
};

TEST_F(ContainerHandlers, LogsTakeTheTailInAnyBase) {
  struct Case {
    const char* tail;
    int status;
    std::string body;
  } cases[] = {
      {"2", 200, "line 19\nline 20\n"},
      {"010", 200, "line 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20\n"},
      {"", 500, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-1", 500,
       "PodLogOptions \"web\" is invalid: tailLines: Invalid value: -1: must be "
       "greater than or equal to 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    auto res = Get(GetContainerLogHandler, "c0ffee", c.tail);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf8");
  }
  EXPECT_EQ(Get(GetContainerLogHandler, "c0ffee", "0x10").body.substr(0, 8), "line 5\nl");
}

TEST_F(ContainerHandlers, LogsFindOnlyExactIdsOfThisNode) {
  // Each id fails for its own reason: "beef" runs on another node, "C0FFEE" differs in case,
  // "c0ffe" is only a prefix, and "containerd:" is part of a scheme. None holds a forbidden
  // character, so they get 500 from the lookup, not 404.
  for (const char* id : {"beef", "C0FFEE", "c0ffe", "containerd:"}) {
    SCOPED_TRACE(id);
    auto res = Get(GetContainerLogHandler, id, "1");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "container not found");
  }
  // An id without a scheme is compared whole: found, and the API is asked for its log.
  EXPECT_EQ(Get(GetContainerLogHandler, "c0ffee2", "1").body,
            "container side is not valid for pod web");
  EXPECT_EQ(Get(GetContainerLogHandler, "..", "1").status, 404);
  EXPECT_EQ(Get(GetContainerLogHandler, "", "1").body, "containerid missing");
}

TEST_F(ContainerHandlers, InspectAndStatsNeedAKnownRuntime) {
  config::ProcessConfigStore().SetRuntime({false, false, false, "unknown"});
  for (auto* h : {GetContainerInspectHandler, GetContainerStatsHandler}) {
    auto res = Get(h, "c0ffee");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "unsupported container runtime");
    // The id check comes before the runtime check, so a bad id gets 404 even with an unknown
    // runtime.
    EXPECT_EQ(Get(h, "").status, 404);
    EXPECT_EQ(Get(h, "a\\b").body, "containerid missing");
  }
  // Logs do not depend on the runtime.
  EXPECT_EQ(Get(GetContainerLogHandler, "c0ffee", "1").body, "line 20\n");
}

TEST_F(ContainerHandlers, ContainerdWithoutItsSocketAnswersTheConnectionError) {
  tests::support::TempDir dir;
  // Both paths lie in a fresh, empty directory, so there is no socket to connect to.
  client::SetSocketsForTest(dir.path() + "/none.sock", dir.path() + "/docker.sock");
  config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
  auto res = Get(GetContainerStatsHandler, "c0ffee");
  EXPECT_EQ(res.status, 500);
  EXPECT_THAT(res.body, ::testing::HasSubstr("connect: No such file or directory"));
  EXPECT_EQ(Get(GetContainerInspectHandler, "nope").body, "container nope not found");
  // The runtime outlives this test, so it is set back to "unknown" for those that follow.
  config::ProcessConfigStore().SetRuntime({false, false, false, "unknown"});
}

}  // namespace
}  // namespace nodeprobe::handler
