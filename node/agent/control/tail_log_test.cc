/*
 * Runs TailLog through a real Kubernetes client against a fake API server. The server holds one
 * log under a namespace, pod and container, and the cases vary the line count and the byte limit.
 * A request for another namespace checks the error path.
 */
#include <gtest/gtest.h>

#include "node/agent/control/control.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/kube/test_pki.h"

namespace agent::control {
namespace {

using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

TEST(TailLog, ReadsTheLastLinesWithinTheByteLimit) {
  TestPki pki;
  FakeApiServer api(pki);
  platform::kube::Config c;
  c.host = api.Url();
  // The test's own CA, from the same TestPki that the server was built with.
  c.ca_data = pki.ca_pem();
  auto client = platform::kube::Client::Create(c);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  api.SetPodLog("ns-a", "pod-a", "app", "one\ntwo\nthree\n");
  // The byte limit cuts from the front of the selected lines and may split one: three lines are
  // the whole log, and its first 5 bytes are "one\nt".
  struct Case {
    const char* name;
    int64_t tail_lines;
    int64_t limit_bytes;
    std::string want;
  } cases[] = {
      {"two lines", 2, 1000, "two\nthree\n"},
      {"no count: the whole log", 0, 1000, "one\ntwo\nthree\n"},
      {"cut at the byte limit", 3, 5, "one\nt"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto log = TailLog(**client, {.ns = "ns-a",
                                  .pod = "pod-a",
                                  .container = "app",
                                  .tail_lines = k.tail_lines,
                                  .limit_bytes = k.limit_bytes});
    ASSERT_TRUE(log.ok()) << log.error().Text();
    EXPECT_EQ(*log, k.want);
  }
  // Same pod and container names as the stored log, so only the namespace makes this lookup fail.
  auto missing = TailLog(**client, {.ns = "ns-b", .pod = "pod-a", .container = "app"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("not found"), std::string::npos);
}

}  // namespace
}  // namespace agent::control
