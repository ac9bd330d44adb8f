/*
 * Runs the exec client against a fake API server over real TLS and WebSocket connections and
 * checks output, errors and limits. A test puts the server's behaviour into an ExecScript,
 * installs it with SetExecScript and then calls Exec; the script has to be in place before the
 * call. The fixture supplies a configuration the server accepts, which single tests then spoil on
 * purpose.
 */
#include "platform/kube/exec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/kube/fake_api_server.h"

namespace platform::kube {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

TEST(PodExecUrl, EscapesEveryPartAndKeepsTheOptionOrder) {
  EXPECT_EQ(PodExecUrl("https://10.96.0.1:443", "mon", "web-1", "app", {"ss", "-at"}, true),
            "https://10.96.0.1:443/api/v1/namespaces/mon/pods/web-1/exec?container=app"
            "&stdin=0&stdout=1&stderr=1&tty=1&command=ss&command=-at");
  // Each part carries a character that would otherwise change the URL: a slash in the namespace, a
  // question mark in the pod, a blank in the container, and "&" and "=" in an argument.
  EXPECT_EQ(PodExecUrl("https://[fd00::1]:443", "a/b", "p?x", "a b/c", {"sh", "-c", "a&b=c"}, false),
            "https://[fd00::1]:443/api/v1/namespaces/a%2Fb/pods/p%3Fx/exec?container=a+b%2Fc"
            "&stdin=0&stdout=1&stderr=1&tty=0&command=sh&command=-c&command=a%26b%3Dc");
}

// The CA of the test's own PKI goes into ca_data and insecure stays false, so the certificate
// check takes part in these tests. The token has to match the one the server demands.
class PodExecTest : public ::testing::Test {
 protected:
  PodExecTest() : api_(pki_) {
    api_.RequireToken("sa-token");
    config_.host = api_.Url();
    config_.ca_data = pki_.ca_pem();
    config_.bearer_token = "sa-token";
  }
  std::string Url(const std::vector<std::string>& command = {"df"}) const {
    return PodExecUrl(api_.Url(), "mon", "web-1", "app", command, true);
  }

  // Declared before api_, which is constructed from it; members are initialised in this order.
  TestPki pki_;
  FakeApiServer api_;
  Config config_;
};

TEST_F(PodExecTest, CollectsBothChannelsAndSucceeds) {
  FakeApiServer::ExecScript script;
  // The channels alternate to show that each is collected separately and keeps its own order.
  script.output = {{1, "Filesystem 1K-blocks\r\n"}, {2, "warn\n"}, {1, "overlay 800\r\n"}};
  api_.SetExecScript(script);
  auto out = Exec(config_, Url({"ss", "-at"}));
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out->out, "Filesystem 1K-blocks\r\noverlay 800\r\n");
  EXPECT_EQ(out->err, "warn\n");
  // One call makes exactly one request, and its target arrives with the escaping and option order
  // intact.
  ASSERT_EQ(api_.ExecTargets().size(), 1u);
  EXPECT_EQ(api_.ExecTargets()[0],
            "/api/v1/namespaces/mon/pods/web-1/exec?container=app&stdin=0&stdout=1&stderr=1"
            "&tty=1&command=ss&command=-at");
}

TEST_F(PodExecTest, StatusFormsBecomeErrors) {
  struct Case {
    std::string status;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {FakeApiServer::ExecSuccess(), ""},
      {"", ""},
      {FakeApiServer::ExecExitCode(3), "command terminated with exit code 3"},
      {FakeApiServer::ExecFailure("container app is not running"), "container app is not running"},
      {R"({"status":"Failure","reason":"NonZeroExitCode","details":{"causes":[{"reason":"ExitCode","message":"x"}]}})",
       "error stream protocol error: invalid exit code value \"x\""},
      {R"({"status":"Failure","reason":"NonZeroExitCode"})",
       "error stream protocol error: no ExitCode cause given"},
      {R"({"status":"Odd"})", "error stream protocol error: unknown error"},
      {"not json", "error stream protocol error: the Status is not JSON"},
      {R"({"status":5})", "error stream protocol error: the Status has a member of the wrong type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeApiServer::ExecScript script;
    // Output precedes the Status in each case, so a success has to return it while a failure
    // yields only the error.
    script.output = {{1, "partial\n"}};
    script.status = c.status;
    api_.SetExecScript(script);
    auto out = Exec(config_, Url());
    if (c.error.empty()) {
      ASSERT_TRUE(out.ok()) << out.error().Text();
      EXPECT_EQ(out->out, "partial\n");
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().Text(), c.error);
    }
  }
}

TEST_F(PodExecTest, RefusedUpgradeCarriesTheApiMessage) {
  FakeApiServer::ExecScript script;
  script.refuse_with = 403;
  api_.SetExecScript(script);
  auto out = Exec(config_, Url());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "pods \"x\" is forbidden: exec refused");

  // The script is reset as well, so this refusal comes from the wrong token and not from the 403
  // above.
  config_.bearer_token = "wrong";
  api_.SetExecScript({});
  out = Exec(config_, Url());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "Unauthorized");
}

TEST_F(PodExecTest, OutputBeyondTheCapFails) {
  FakeApiServer::ExecScript script;
  // The two channels add up to 600 + 500 = 1100 bytes, so a cap of 1100 just passes and 1099 fails
  // on the second message.
  script.output = {{1, std::string(600, 'a')}, {2, std::string(500, 'b')}};
  api_.SetExecScript(script);
  ExecLimits limits;
  limits.max_output_bytes = 1100;
  ASSERT_TRUE(Exec(config_, Url(), limits).ok());
  limits.max_output_bytes = 1099;
  auto out = Exec(config_, Url(), limits);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "command output exceeds 1099 bytes");
  // One message larger than the cap is refused as well.
  script.output = {{1, std::string(5000, 'a')}};
  // 5000 bytes are far below the WebSocket message limit, which leaves room for a Status, so it is
  // the count in OnMessage that refuses them.
  api_.SetExecScript(script);
  out = Exec(config_, Url(), limits);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "command output exceeds 1099 bytes");
}

TEST_F(PodExecTest, ACommandThatDoesNotEndTimesOut) {
  FakeApiServer::ExecScript script;
  script.output = {{1, "started\n"}};
  // The server sends its output but then neither a Status nor a close, which leaves the deadline
  // as the only way out.
  script.hang = true;
  api_.SetExecScript(script);
  ExecLimits limits;
  limits.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto out = Exec(config_, Url(), limits);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Text(), "command did not end within 300 ms");
  // A loose bound: it tells the 300 ms limit from the default minute without depending on a fast
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(PodExecTest, DefaultLimitsAreAMinuteAndSixteenMebibytes) {
  ExecLimits limits;
  EXPECT_EQ(limits.time_limit, 60s);
  EXPECT_EQ(limits.max_output_bytes, 16u << 20);
}

TEST_F(PodExecTest, UnreachableServerFails) {
  config_.host = "https://127.0.0.1:1";
  // The address comes from the URL argument; Exec does not look at config_.host. The test relies
  // on nothing listening on port 1, and matches only the start of the error because the system's
  // own wording follows.
  auto out = Exec(config_, PodExecUrl("https://127.0.0.1:1", "mon", "p", "c", {"df"}, true));
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().Text(), HasSubstr("dial tcp 127.0.0.1:1"));
}

}  // namespace
}  // namespace platform::kube
