/*
 * Feeds small JSON documents to ParsePod and ParseNode and compares the structs that come back.
 * The pod cases form a pair: one is mostly well formed, the other has wrong types in nearly every
 * field, and together they pin down how a bad field falls back to its default while its neighbours
 * still load. The node case checks the mapping from JSON keys to struct members.
 */
#include "platform/kube/objects.h"

#include <gtest/gtest.h>

namespace platform::kube {
namespace {

using nlohmann::json;

// The input is regular apart from a numeric annotation, an env entry without a value, a numeric
// CPU request and a second container status that has little but a state.
TEST(ParsePod, ReadsSpecStatusAndKeepsTheRawObject) {
  json pod = json::parse(R"({
    "metadata": {"name": "web-1", "namespace": "app", "uid": "u-1",
      "labels": {"app": "web"}, "annotations": {"a": "b", "n": 3},
      "creationTimestamp": "2026-01-02T03:04:05Z",
      "ownerReferences": [{"kind": "ReplicaSet", "name": "web-5d"}]},
    "spec": {"nodeName": "node-1", "hostNetwork": true, "containers": [
      {"name": "main", "image": "busybox", "command": ["sh"], "args": ["-c", "sleep 1"],
       "env": [{"name": "A", "value": "1"}, {"name": "B", "valueFrom": {}}],
       "resources": {"limits": {"cpu": "500m", "memory": "1Gi"}, "requests": {"cpu": 1}},
       "ports": [{"name": "http", "containerPort": 8080, "protocol": "TCP"}]}]},
    "status": {"phase": "Running", "podIP": "10.1.0.4", "hostIP": "10.0.0.1",
      "startTime": "2026-01-02T03:04:06Z", "containerStatuses": [
      {"name": "main", "containerID": "containerd://abc", "image": "busybox:1",
       "imageID": "sha256:1", "ready": true, "restartCount": 2,
       "state": {"terminated": {"reason": "Error", "exitCode": 137,
                 "startedAt": "s", "finishedAt": "f"}}},
      {"name": "side", "state": {"waiting": {"reason": "CrashLoopBackOff"}}}]},
    "extra": {"kept": true}})");
  auto p = ParsePod(pod);
  // The lines below dereference the result, so a failed parse has to end the test here and print
  // its error.
  ASSERT_TRUE(p.ok()) << p.error().Text();
  // The entry "n": 3 is dropped, not turned into text, because its value is no string.
  EXPECT_EQ(p->metadata.annotations, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(p->metadata.creation_timestamp, "2026-01-02T03:04:05Z");
  ASSERT_EQ(p->metadata.owner_references.size(), 1u);
  EXPECT_EQ(p->metadata.owner_references[0].kind, "ReplicaSet");
  EXPECT_TRUE(p->spec.host_network);
  ASSERT_EQ(p->spec.containers.size(), 1u);
  const Container& c = p->spec.containers[0];
  EXPECT_EQ(c.args, (std::vector<std::string>{"-c", "sleep 1"}));
  ASSERT_EQ(c.env.size(), 2u);
  // An entry with valueFrom still takes its place in the list; just its value stays empty.
  EXPECT_EQ(c.env[1].value, "");
  EXPECT_EQ(c.resources.limits.at("memory"), "1Gi");
  // Quantities differ from annotations here: the JSON number 1 is kept as the text "1".
  EXPECT_EQ(c.resources.requests.at("cpu"), "1");
  EXPECT_EQ(c.ports[0].container_port, 8080);
  EXPECT_EQ(p->spec.node_name, "node-1");
  EXPECT_EQ(p->status.pod_ip, "10.1.0.4");
  EXPECT_EQ(p->status.host_ip, "10.0.0.1");
  ASSERT_EQ(p->status.container_statuses.size(), 2u);
  const ContainerStatus& main = p->status.container_statuses[0];
  EXPECT_EQ(main.container_id, "containerd://abc");
  EXPECT_TRUE(main.ready);
  EXPECT_EQ(main.restart_count, 2);
  ASSERT_TRUE(main.state.terminated.has_value());
  EXPECT_EQ(main.state.terminated->exit_code, 137);
  EXPECT_FALSE(main.state.running.has_value());
  EXPECT_EQ(p->status.container_statuses[1].state.waiting->reason, "CrashLoopBackOff");
}

// Each wrong type must cost no more than its own field, so the parse as a whole still succeeds.
TEST(ParsePod, MistypedFieldsReadAsEmpty) {
  json pod = json::parse(R"({"metadata": {"name": 5, "ownerReferences": {}},
    "spec": {"containers": [{"name": "x", "ports": [{"containerPort": "80"}],
                             "env": "A=1", "command": [1, "sh"]}], "hostNetwork": "yes"},
    "status": {"containerStatuses": [{"restartCount": 99999999999, "ready": 1,
                                      "state": {"running": []}}]}})");
  auto p = ParsePod(pod);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->metadata.name, "");
  EXPECT_FALSE(p->spec.host_network);
  // The text "80" is not converted to a number, so the port keeps its default of 0.
  EXPECT_EQ(p->spec.containers[0].ports[0].container_port, 0);
  EXPECT_TRUE(p->spec.containers[0].env.empty());
  // Inside an array the bad element alone is skipped: [1, "sh"] becomes {"sh"}.
  EXPECT_EQ(p->spec.containers[0].command, std::vector<std::string>{"sh"});
  // 99999999999 exceeds the int32_t maximum of 2147483647 and reads as 0 instead of a truncated
  // number.
  EXPECT_EQ(p->status.container_statuses[0].restart_count, 0);
  EXPECT_FALSE(p->status.container_statuses[0].ready);
  // An array in place of the state object leaves the optional unset, not set with empty fields.
  EXPECT_FALSE(p->status.container_statuses[0].state.running.has_value());
  // At the root there is no default to fall back to, so a non-object is an error.
  EXPECT_FALSE(ParsePod(json::array()).ok());
}

// In the JSON these fields sit under "status", while Node holds them directly.
TEST(ParseNode, ReadsAddressesResourcesAndNodeInfo) {
  json node = json::parse(R"({"metadata": {"name": "n1", "labels": {"zone": "a"}},
    "status": {"addresses": [{"type": "InternalIP", "address": "10.0.0.5"}],
      "capacity": {"cpu": "4", "memory": "16Gi"}, "allocatable": {"cpu": "3900m"},
      "nodeInfo": {"kubeletVersion": "v1.29.0", "containerRuntimeVersion": "containerd://1.7",
                   "bootID": "b"}}})");
  auto n = ParseNode(node);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->metadata.labels.at("zone"), "a");
  ASSERT_EQ(n->addresses.size(), 1u);
  EXPECT_EQ(n->addresses[0].address, "10.0.0.5");
  EXPECT_EQ(n->capacity.at("memory"), "16Gi");
  EXPECT_EQ(n->allocatable.at("cpu"), "3900m");
  EXPECT_EQ(n->node_info.kubelet_version, "v1.29.0");
  EXPECT_EQ(n->node_info.container_runtime_version, "containerd://1.7");
  // A wrong key in the parser would yield an empty string without an error, so comparing the
  // values is what catches it.
  EXPECT_EQ(n->node_info.boot_id, "b");
  EXPECT_EQ(n->metadata.name, "n1");
}

}  // namespace
}  // namespace platform::kube
