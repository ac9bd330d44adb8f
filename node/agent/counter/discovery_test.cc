/*
 * Runs the discovery pass against a hand-made pod list and a fake /proc in a temporary directory,
 * with the clock, the own pid and the node name supplied by the fixture. The pods and processes
 * are chosen so that each rule of the pass has a case that would go wrong without it: repeated
 * container names, several processes in one container, missing ids and unreadable entries. Further
 * tests cover the failures, reading an id from a cgroup line, the environment variable and
 * splitting a runtime id.
 */
#include "node/agent/counter/discovery.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/podfs/pod_tree.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::counter {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;
using tests::support::podfs::WriteProcess;

// A fixed clock makes the running time and the creation time exact.
const system_clock::time_point kNow = system_clock::time_point(milliseconds(1'700'000'000'000));

ContainerStatusView Running(const std::string& name, const std::string& id) {
  ContainerStatusView s;
  s.name = name;
  s.container_id = "containerd://" + id;
  s.state = ContainerStatusView::State::kRunning;
  // 61.5 seconds before kNow, which the first test expects back as "Up 1m1.5s".
  s.started_at = kNow - milliseconds(61'500);
  s.ready = true;
  s.restart_count = 2;
  s.image_id = "sha256:" + name;
  return s;
}

PodView Pod(const std::string& name, const std::string& ns) {
  PodView p;
  p.name = name;
  p.namespace_ = ns;
  return p;
}

ContainerSpecView Spec(const std::string& name, const std::string& image) {
  ContainerSpecView s;
  s.name = name;
  s.image = image;
  return s;
}

// Pod A (own container "agent", "app" and a waiting one without an id), pod B with another
// "app", and a pod without statuses.
std::vector<PodView> Pods() {
  PodView a = Pod("pod-a", "ns-a");
  // Two owners, so that the test can tell that the last one is taken.
  a.owner_names = {"rs-old", "rs-a"};
  a.statuses = {Running("agent", "self1"), Running("app", "c12")};
  ContainerStatusView waiting;
  waiting.name = "init";
  waiting.state = ContainerStatusView::State::kWaiting;
  waiting.reason = "ContainerCreating";
  a.statuses.push_back(waiting);
  ContainerSpecView app = Spec("app", "nginx:1");
  app.command = {"nginx", "-g"};
  app.cpu_limit_milli = 500;
  // This is 2 to the power of 32, which would turn into 0 if the limit were ever held in 32 bits.
  app.memory_limit = 4294967296;
  app.cpu_request_milli = 250;
  app.memory_request = 1 << 20;
  // "ghost" has no status, so its spec must not create a record.
  a.specs = {app, Spec("ghost", "x")};
  PodView b = Pod("pod-b", "ns-b");
  // Has the same container name as one in pod A but another id, so a spec applied across pods
  // would be noticed. The start time set by Running stays but plays no part once the state is
  // terminated.
  ContainerStatusView done = Running("app", "c40");
  done.state = ContainerStatusView::State::kTerminated;
  done.reason = "Completed";
  b.statuses = {done};
  b.specs = {Spec("app", "busybox")};
  PodView empty = Pod("pod-c", "ns-c");
  // A spec named "app" in a pod without statuses: it must not fall back to the "app" of an earlier
  // pod.
  empty.specs = {Spec("app", "y")};
  return {a, b, empty};
}

struct DiscoveryTest : ::testing::Test {
  tests::support::TempDir dir;
  // The sends are left empty because discovery only sets the node namespace and notifies
  // observers.
  Context context{[] { return OwnProject{1, 2}; }, Sender{}};
  std::optional<std::string> node = "node-1";
  std::vector<std::string> selectors;
  base::Result<std::vector<PodView>> pods = Pods();

  void SetUp() override {
    // The pause process carries pod B's id, yet pid 1 is never matched.
    WriteProcess(dir.path(), 1, 0, "1:name=x:/kubepods/pod-b/c40\n");
    // Pid 7 is the agent itself, as the self_pid function in Make says, so "self1" is the own
    // container id.
    WriteProcess(dir.path(), 7, 0, "5:memory:/kubepods/pod-a/self1\n");
    WriteProcess(dir.path(), 12, 0, "5:memory:/kubepods/pod-a/c12\n");
    // Execs in the same container: "100" is listed before "12" as a text, "20" after it.
    WriteProcess(dir.path(), 100, 0, "5:memory:/kubepods/pod-a/c12\n");
    WriteProcess(dir.path(), 20, 0, "5:memory:/kubepods/pod-a/c12\n");
    // The parent is 12, not 0, so this child process is passed over although its container id
    // matches.
    WriteProcess(dir.path(), 13, 12, "5:memory:/kubepods/pod-a/c12\n");
    // Ended between its status and its cgroup read.
    WriteProcess(dir.path(), 14, 0, "");
    // A process directory without a status file, which the scan has to skip.
    std::filesystem::create_directories(dir.path() + "/proc/15");
    // Would pass the parent check, but "self" is not a number and is never looked at.
    tests::support::podfs::WriteFile(dir.path(), "proc/self/status", "PPid:\t0\n");
  }

  Discovery Make() {
    return Discovery(context,
                     [this](const std::string& selector) {
                       // Captures the fixture, so the lister returns whatever pods holds at the
                       // time of the call; node is read the same way. A test can change both after
                       // Make.
                       selectors.push_back(selector);
                       return pods;
                     },
                     Discovery::Options{.root = dir.path(),
                                        .self_pid = [] { return 7; },
                                        .node_name = [this] { return node; },
                                        .wall_now = [] { return kNow; },
                                        .identity = [] { return NodeIdentity{42, "node-1"}; }});
  }
};

TEST_F(DiscoveryTest, BuildsRecordsFromPodsAndMatchesFirstProcesses) {
  std::vector<std::string> seen;
  context.observers().AddNSObserver([&](const std::string& ns) { seen.push_back("ns " + ns); });
  context.observers().AddContainerObserver(
      [&](const std::string& id, const std::string& ns, const std::string& pod,
          const std::string& name) { seen.push_back(id + "/" + ns + "/" + pod + "/" + name); });
  Discovery d = Make();
  base::Result<std::vector<FGContainerInfo>> r = d.findContainers();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(selectors, std::vector<std::string>{"spec.nodeName=node-1"});
  // Two running containers and a waiting one from pod A, one from pod B; "ghost" and the pod
  // without statuses add nothing.
  ASSERT_EQ(r->size(), 4u);
  const FGContainerInfo& self = (*r)[0];
  EXPECT_EQ(self.containerId, "self1");
  // The own container gets the plain root as its prefix, not a path through proc/7/root.
  EXPECT_EQ(self.prefix, dir.path());
  EXPECT_EQ(self.pid, 7);
  const FGContainerInfo& app = (*r)[1];
  // Of the candidates 100, 12 and 20, visited in that order, the last one stays.
  EXPECT_EQ(app.prefix, dir.path() + "/proc/20/root");
  EXPECT_EQ(app.pid, 20);
  EXPECT_EQ(app.name, "app");
  EXPECT_EQ(app.pod, "pod-a");
  EXPECT_EQ(app.namespace_, "ns-a");
  EXPECT_EQ(app.replicaSetName, "rs-a");
  EXPECT_EQ(app.state, kStateRunning);
  EXPECT_EQ(app.status, "Up 1m1.5s");
  // Milliseconds since the epoch: the fixed clock less the 61,500 ms the container has been
  // running.
  EXPECT_EQ(app.created, 1'700'000'000'000 - 61'500);
  EXPECT_EQ(app.ready, 1);
  EXPECT_EQ(app.restartCount, 2);
  EXPECT_EQ(app.imageId, "sha256:app");
  EXPECT_EQ(app.image, "nginx:1");
  EXPECT_EQ(app.command, "nginx -g");
  EXPECT_EQ(app.cpuLimit, 500);
  EXPECT_EQ(app.memoryLimit, 4294967296);
  EXPECT_EQ(app.cpuRequest, 250);
  EXPECT_EQ(app.memoryRequest, 1 << 20);
  EXPECT_EQ(app.onode, 42);
  EXPECT_EQ(app.onodeName, "node-1");
  const FGContainerInfo& waiting = (*r)[2];
  // Without an id the record can match no process, so pid and prefix keep their defaults.
  EXPECT_EQ(waiting.containerId, "");
  EXPECT_EQ(waiting.state, kStateWaiting);
  EXPECT_EQ(waiting.status, "ContainerCreating");
  EXPECT_EQ(waiting.pid, 0);
  EXPECT_EQ(waiting.prefix, "");
  EXPECT_EQ(waiting.created, 0);
  // Pod B's "app" keeps its own pod, namespace and spec.
  const FGContainerInfo& other = (*r)[3];
  EXPECT_EQ(other.pod, "pod-b");
  EXPECT_EQ(other.namespace_, "ns-b");
  EXPECT_EQ(other.replicaSetName, "");
  EXPECT_EQ(other.image, "busybox");
  // The 500 of pod A's "app" must not leak into the container of the same name here.
  EXPECT_EQ(other.cpuLimit, 0);
  EXPECT_EQ(other.state, kStateTerminated);
  EXPECT_EQ(other.status, "Completed");
  EXPECT_EQ(other.pid, 0) << "only pid 1 carries c40";
  // Each namespace is announced before the containers of its pod. The waiting container is
  // announced with an empty id, and the pod without containers still announces its namespace.
  EXPECT_EQ(seen, (std::vector<std::string>{"ns ns-a", "self1/ns-a/pod-a/agent",
                                            "c12/ns-a/pod-a/app", "/ns-a/pod-a/init", "ns ns-b",
                                            "c40/ns-b/pod-b/app", "ns ns-c"}));
  // The last pod listed decides the node namespace, even when it has no containers.
  EXPECT_EQ(context.nodeNamespace(), "ns-c");
}

TEST_F(DiscoveryTest, FailsWithoutNodeNameOrPods) {
  node.reset();
  Discovery d = Make();
  base::Result<std::vector<FGContainerInfo>> r = d.findContainers();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "NODE_NAME is not set, no pods are listed");
  // The name is checked before the lister is called, so no selector was recorded.
  EXPECT_TRUE(selectors.empty()) << "the whole cluster's unscheduled pods are never listed";

  node = "node-1";
  pods = base::Error("list failed");
  // The same Discovery object is used again: the node name is read anew at each pass, so the pass
  // now gets as far as the listing, whose error comes back unchanged.
  r = d.findContainers();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "list failed");
}

// With no /proc at all, neither the own id nor any process can be read, yet the pass succeeds and
// the records come back with pid 0.
TEST_F(DiscoveryTest, UnlistableProcLeavesRecordsUnmatched) {
  Discovery d(context, [this](const std::string&) { return pods; },
              Discovery::Options{.root = dir.path() + "/missing",
                                 .self_pid = [] { return 7; },
                                 .node_name = [] { return std::string("n"); },
                                 .wall_now = [] { return kNow; },
                                 .identity = [] { return NodeIdentity{}; }});
  base::Result<std::vector<FGContainerInfo>> r = d.findContainers();
  ASSERT_TRUE(r.ok());
  for (const FGContainerInfo& c : *r) EXPECT_EQ(c.pid, 0);
}

TEST_F(DiscoveryTest, ContainerIdOfAProcess) {
  struct Case {
    // The first case has two lines with different endings, so taking the last line would give "y".
    // A line without a slash is returned whole, and an empty file is an error, unlike an empty id.
    std::string cgroup;
    std::string id;  // "!" for an error
  } cases[] = {
      {"12:memory:/kubepods/burstable/pod1/abc\n11:cpu:/x/y\n", "abc"},
      {"0::/\n", ""},
      {"1:name=systemd:/\n", ""},
      {"no-slash\n", "no-slash"},
      {"", "!"},
  };
  Discovery d = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cgroup);
    tests::support::podfs::WriteFile(dir.path(), "proc/50/cgroup", c.cgroup);
    base::Result<std::string> id = d.getContainerIdByPid(50);
    if (c.id == "!") {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().Text(), "container id not found");
    } else {
      ASSERT_TRUE(id.ok());
      EXPECT_EQ(*id, c.id);
    }
  }
  // Process 51 has no cgroup file at all, which is an error too.
  EXPECT_FALSE(d.getContainerIdByPid(51).ok());
  EXPECT_EQ(d.getSelfContainerId(), "self1");
  // The file now names another id, so an unchanged answer proves that it was not read again.
  tests::support::podfs::WriteFile(dir.path(), "proc/7/cgroup", "5:memory:/k/changed\n");
  EXPECT_EQ(d.getSelfContainerId(), "self1") << "kept once found";
}

// The variable belongs to the whole test process, so the test removes it again at the end.
TEST(NodeNameFromEnvironment, UnsetAndEmptyAreUnknown) {
  ::unsetenv("NODE_NAME");
  EXPECT_FALSE(NodeNameFromEnvironment().has_value());
  ::setenv("NODE_NAME", "", 1);
  EXPECT_FALSE(NodeNameFromEnvironment().has_value());
  ::setenv("NODE_NAME", "node-7", 1);
  EXPECT_EQ(NodeNameFromEnvironment(), "node-7");
  ::unsetenv("NODE_NAME");
}

TEST(ParseContainerId, TakesThePieceAfterTheScheme) {
  EXPECT_EQ(parseContainerId("containerd://abc"), "abc");
  // Only the piece between the first and the second separator counts.
  EXPECT_EQ(parseContainerId("docker://a://b"), "a");
  EXPECT_EQ(parseContainerId("plain"), "plain");
  EXPECT_EQ(parseContainerId(""), "");
  EXPECT_EQ(parseContainerId("cri-o://"), "");
}

}  // namespace
}  // namespace agent::counter
