/*
 * Checks how the node's pods are listed and turned into PodViews. Most of it runs against a fake
 * API server: pods are stored there as JSON, fetched through the lister that KubePodLister
 * returns, and compared field by field. The quantity cases skip the server and hand ToPodView a
 * pod built in memory. The fixture owns the fake cluster, so each test starts with its own one.
 */
#include "node/agent/counter/kube_pods.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "node/agent/counter/fake_cluster_test.h"
#include "node/agent/kube/kube_client.h"

namespace agent::counter {
namespace {

using nlohmann::json;
using tests::support::kube::FakeApiServer;

// A pod on `node` with one running container "app" (limits and requests as given) and one
// waiting container without an id.
json PodJson(const std::string& ns, const std::string& name, const std::string& node,
             const json& limits, const json& requests) {
  return {{"metadata",
           {{"name", name},
            {"namespace", ns},
            {"ownerReferences", json::array({{{"kind", "ReplicaSet"}, {"name", name + "-rs"}}})}}},
          {"spec",
           {{"nodeName", node},
            {"containers",
             json::array({{{"name", "app"},
                           {"image", "nginx:1"},
                           {"command", json::array({"nginx", "-g"})},
                           {"resources", {{"limits", limits}, {"requests", requests}}}},
                          {{"name", "side"}, {"image", "busybox"}}})}}},
          {"status",
           {{"containerStatuses",
             json::array({{{"name", "app"},
                           {"ready", true},
                           {"restartCount", 3},
                           {"imageID", "sha256:1"},
                           {"containerID", "containerd://" + name + "-app"},
                           {"state", {{"running", {{"startedAt", "2024-03-01T10:20:30Z"}}}}}},
                          {{"name", "side"},
                           {"ready", false},
                           {"state", {{"waiting", {{"reason", "ContainerCreating"}}}}}}})}}}};
}

struct KubePodsTest : ::testing::Test {
  testing::FakeCluster cluster;
  // Refers into `cluster`, so it must stay declared after it.
  FakeApiServer& api = cluster.api;
};

// The two stored pods sit on different nodes and the selector names one of them, so a single
// result shows that the selector took effect.
TEST_F(KubePodsTest, ListsTheNodesPodsAsViews) {
  // "4Gi" is 4 * 1024^3 = 4294967296 bytes, more than 32 bits hold. "1u" is 0.001 millicores and
  // "100m" of memory is a tenth of a byte, so both round up to 1.
  api.Put("pods", PodJson("ns-a", "web", "node-1", {{"cpu", "500m"}, {"memory", "4Gi"}},
                          {{"cpu", "1u"}, {"memory", "100m"}}));
  api.Put("pods", PodJson("ns-b", "elsewhere", "node-2", json::object(), json::object()));
  base::Result<std::vector<PodView>> pods = KubePodLister()("spec.nodeName=node-1");
  ASSERT_TRUE(pods.ok()) << pods.error().Text();
  // An assertion that ends the test here, since the indexing below needs the element to exist.
  ASSERT_EQ(pods->size(), 1u);
  const PodView& p = (*pods)[0];
  EXPECT_EQ(p.name, "web");
  EXPECT_EQ(p.namespace_, "ns-a");
  EXPECT_EQ(p.owner_names, std::vector<std::string>{"web-rs"});
  ASSERT_EQ(p.statuses.size(), 2u);
  EXPECT_EQ(p.statuses[0].state, ContainerStatusView::State::kRunning);
  EXPECT_EQ(p.statuses[0].container_id, "containerd://web-app");
  EXPECT_EQ(p.statuses[0].restart_count, 3);
  EXPECT_TRUE(p.statuses[0].ready);
  ASSERT_TRUE(p.statuses[0].started_at.has_value());
  EXPECT_EQ(p.statuses[1].state, ContainerStatusView::State::kWaiting);
  EXPECT_EQ(p.statuses[1].reason, "ContainerCreating");
  EXPECT_EQ(p.statuses[1].container_id, "");
  ASSERT_EQ(p.specs.size(), 2u);
  EXPECT_EQ(p.specs[0].command, (std::vector<std::string>{"nginx", "-g"}));
  EXPECT_EQ(p.specs[0].cpu_limit_milli, 500);
  EXPECT_EQ(p.specs[0].memory_limit, 4294967296);
  EXPECT_EQ(p.specs[0].cpu_request_milli, 1) << "rounded up";
  EXPECT_EQ(p.specs[0].memory_request, 1) << "rounded up";
  EXPECT_EQ(p.specs[1].cpu_limit_milli, 0);
  EXPECT_EQ(p.specs[1].memory_limit, 0);
}

TEST_F(KubePodsTest, QuantitiesRoundUpAndBadOnesCountZero) {
  // 2.0001 cores are 2000.1 millicores and round up to 2001, while "1.5Ki" is exactly 1536 bytes.
  // "lots" and "-" are not quantities and read as 0, just like absent ones.
  struct Case {
    std::string cpu, memory;
    int64_t milli, bytes;
  } cases[] = {{"1", "1e3", 1000, 1000}, {"0.5", "1Mi", 500, 1048576},
               {"lots", "-", 0, 0},      {"2.0001", "1.5Ki", 2001, 1536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu + " " + c.memory);
    platform::kube::Pod pod;
    platform::kube::Container container;
    container.resources.limits = {{"cpu", c.cpu}, {"memory", c.memory}};
    pod.spec.containers = {container};
    const PodView v = ToPodView(pod);
    EXPECT_EQ(v.specs[0].cpu_limit_milli, c.milli);
    EXPECT_EQ(v.specs[0].memory_limit, c.bytes);
  }
}

TEST_F(KubePodsTest, ListAndClientFailuresAreErrors) {
  api.FailPodLists(true);
  EXPECT_FALSE(KubePodLister()("spec.nodeName=node-1").ok());
  // Listing works again from here on, so the second failure can only come from the client's
  // source.
  api.FailPodLists(false);
  kube::SetInClusterSource(platform::kube::InClusterSource{});
  base::Result<std::vector<PodView>> r = KubePodLister()("spec.nodeName=node-1");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("KUBERNETES_SERVICE_HOST"), std::string::npos);
}

}  // namespace
}  // namespace agent::counter
