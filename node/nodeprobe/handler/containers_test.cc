/*
 * Tests the container list against a fake API server that holds two nodes and, after PutWebPod,
 * one pod on each. The fixture connects a real client to that server, and most tests call
 * ListContainerSummaries with a fixed time so that the "Up" texts are predictable. The last test
 * goes through the HTTP handler instead, which takes its client from a replaceable getter and the
 * node's name from the environment; both are process-wide and are cleared again at its end.
 */
#include "node/nodeprobe/handler/containers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "node/nodeprobe/handler/kube_client.h"
#include "platform/kube/api_time.h"
#include "tests/support/kube/fake_api_server.h"

namespace nodeprobe::handler {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

// Builds one container status as the API would send it; an empty object as `state` stands for a
// container with no state reported.
json Status(const std::string& name, const std::string& id, json state) {
  return {{"name", name},         {"containerID", id}, {"image", "busybox:1"},
          {"imageID", "sha256:1"}, {"ready", true},     {"restartCount", 2},
          {"state", state}};
}

class ContainerListTest : public ::testing::Test {
 protected:
  ContainerListTest() : api_(pki_) {
    json node = FakeApiServer::MakeNode("n1");
    // Only n1 gets a capacity here; its figures are the limits expected where a container has none
    // of its own.
    node["status"]["capacity"] = {{"cpu", "4"}, {"memory", "16318540Ki"}};
    api_.Put("nodes", node);
    api_.Put("nodes", FakeApiServer::MakeNode("n2"));
    platform::kube::Config c;
    c.host = api_.Url();
    c.ca_data = pki_.ca_pem();
    client_ = std::move(platform::kube::Client::Create(c).value());
  }

  // Covers the ways a status can meet the spec: "app" and "side" have a spec entry, "ghost" and
  // "none" do not. The second pod is on n2 and must not show up in the list of n1.
  void PutWebPod() {
    json pod = FakeApiServer::MakePod("mon", "web-1", {{"b", "x"}, {"app", "web"}}, "10.1.0.5");
    pod["spec"] = {{"nodeName", "n1"},
                   {"containers",
                    {{{"name", "app"},
                      {"command", {"sh", "-c", "a && b"}},
                      {"resources", {{"limits", {{"cpu", "250m"}}}, {"requests", {{"memory", "64Mi"}}}}}},
                     {{"name", "side"}, {"resources", {{"limits", {{"cpu", "0"}, {"memory", "1Gi"}}}}}}}}};
    pod["status"]["startTime"] = "2024-03-01T10:00:00Z";
    pod["status"]["containerStatuses"] = {
        Status("app", "containerd://abc123", {{"running", {{"startedAt", "2024-03-01T10:00:00Z"}}}}),
        Status("side", "", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}),
        Status("ghost", "containerd://def//x", {{"terminated", {{"reason", "Completed"}}}}),
        Status("none", "plain", json::object())};
    api_.Put("pods", pod);
    json other = FakeApiServer::MakePod("mon", "elsewhere", {}, "10.1.0.6");
    other["spec"] = {{"nodeName", "n2"}};
    other["status"]["containerStatuses"] = {Status("x", "containerd://zzz", json::object())};
    api_.Put("pods", other);
  }

  // 1h 2min 5.5s after the start of "app", which gives "Up 1h2m" once the seconds are cut.
  std::chrono::system_clock::time_point Now() const {
    return *platform::kube::ParseApiTime("2024-03-01T10:00:00Z") + 1h + 2min + 5500ms;
  }

  // The order matters: api_ is built from pki_, and members are destroyed in reverse, so the
  // client goes before the server it talks to.
  TestPki pki_;
  FakeApiServer api_;
  std::shared_ptr<const platform::kube::Client> client_;
};

TEST_F(ContainerListTest, OneRecordPerContainerStatusOfTheNode) {
  PutWebPod();
  auto list = ListContainerSummaries(*client_, "n1", Now());
  ASSERT_TRUE(list.ok()) << list.error().Text();
  ASSERT_EQ(list->size(), 4u);
  auto json = EncodeContainerSummaries(*list);
  ASSERT_TRUE(json.ok());
  const std::string text = *json;
  // Cuts out the first record with its opening bracket. The first "},{" is the border between two
  // records, because the Labels object is followed by a key and not by another object.
  EXPECT_EQ(text.substr(0, text.find("},{") + 1),
            R"([{"Image":"busybox:1","ImageID":"sha256:1","RestartCount":2,"Status":"Up 1h2m",)"
            R"("State":"running","Names":["app"],"Id":"abc123","Podname":"web-1",)"
            R"("Command":"sh -c a \u0026\u0026 b","Created":1709287200000,)"
            R"("Labels":{"app":"web","b":"x"},"CpuLimit":"250m","MemoryLimit":"16318540Ki",)"
            R"("CpuRequest":"0","MemoryRequest":"64Mi","Namespace":"mon","Ready":1})");
  const ContainerSummary& side = (*list)[1];
  EXPECT_EQ(side.State, "waiting");
  EXPECT_EQ(side.Status, "CrashLoopBackOff");
  EXPECT_EQ(side.Id, "");
  // A zero CPU limit falls back to the node's capacity; the memory limit is its own.
  EXPECT_EQ(side.CpuLimit->ToString(), "4");
  EXPECT_EQ(side.MemoryLimit->ToString(), "1Gi");
  EXPECT_EQ(side.CpuRequest->ToString(), "0");
  const ContainerSummary& ghost = (*list)[2];
  EXPECT_EQ(ghost.State, "terminated");
  EXPECT_EQ(ghost.Status, "Completed");
  EXPECT_EQ(ghost.Id, "def");
  // "ghost" has no spec entry, so its limits are unset and do not fall back to the node's
  // capacity.
  EXPECT_FALSE(ghost.CpuLimit.has_value());
  EXPECT_NE(text.find(R"("Command":"","Created":1709287200000,"Labels":{"app":"web","b":"x"},)"
                      R"("CpuLimit":null,"MemoryLimit":null,"CpuRequest":null,"MemoryRequest":null)"),
            std::string::npos);
  const ContainerSummary& none = (*list)[3];
  EXPECT_EQ(none.State, "");
  EXPECT_EQ(none.Status, "");
  EXPECT_EQ(none.Id, "plain");
}

TEST_F(ContainerListTest, UpTextCutsTheSeconds) {
  const auto start = *platform::kube::ParseApiTime("2024-03-01T10:00:00Z");
  struct Case {
    std::chrono::nanoseconds since;
    const char* status;
  };
  // Under a minute nothing is left after "Up " once whole seconds are cut, yet a time below one
  // second keeps its milliseconds.
  const Case cases[] = {{45s, "Up "}, {2h, "Up 2h0m"}, {500ms, "Up 500ms"}, {61s, "Up 1m"}};
  PutWebPod();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The pod stays the same and only `now` moves.
    auto list = ListContainerSummaries(*client_, "n1", start + c.since);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ((*list)[0].Status, c.status);
  }
}

TEST_F(ContainerListTest, NodeWithoutContainersAnswersNull) {
  auto list = ListContainerSummaries(*client_, "n1", Now());
  ASSERT_TRUE(list.ok());
  // An empty list is encoded as null, not as [].
  EXPECT_EQ(*EncodeContainerSummaries(*list), "null");
}

TEST_F(ContainerListTest, HandlerNeedsTheNodeNameAndNamesTheRuntime) {
  PutWebPod();
  // The lambda holds `this`, so the getter has to be reset before the fixture is gone. The checks
  // here are EXPECT, which carry on after a failure, so the reset below is still reached.
  SetKubernetesClientGetter([this] { return base::Result<std::shared_ptr<const platform::kube::Client>>(client_); });
  platform::http::Request req;
  platform::http::Response res;
  ::unsetenv("NODE_NAME");
  GetAllContainerHandler(req, res);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "NODE_NAME is not set");

  ::setenv("NODE_NAME", "n1", 1);
  // A fresh response, so that nothing from the previous call can satisfy the checks.
  res = {};
  GetAllContainerHandler(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("x-container-runtime"), "containerd");
  EXPECT_EQ(res.Header("content-type"), "application/json");
  EXPECT_EQ(res.body.rfind(R"([{"Image":"busybox:1")", 0), 0u);

  // The node can still be read, so the error comes from the pod list and its text becomes the body
  // unchanged.
  api_.FailPodLists(true);
  res = {};
  GetAllContainerHandler(req, res);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "etcd is down");
  ::unsetenv("NODE_NAME");
  SetKubernetesClientGetter(nullptr);
}

}  // namespace
}  // namespace nodeprobe::handler
