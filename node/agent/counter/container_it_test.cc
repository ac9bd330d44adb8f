/*
 * Follows one container from containerd to the pack a collector receives. The container runs in
 * the test's PID namespace, the fake API server supplies a pod that names its id, and the
 * container task matches the two, samples the cgroup files and sends through a test session. The
 * received values are then compared with the pod's limits and with the cgroup files read directly
 * on the host. It needs root and is skipped otherwise.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/pack/pack_io.h"
#include "common/pack/tagged_pack.h"
#include "node/agent/counter/container_stats.h"
#include "node/agent/counter/fake_cluster_test.h"
#include "node/agent/counter/kube_pods.h"
#include "node/agent/counter/task_container.h"
#include "node/agent/kube/kube_client.h"
#include "node/agent/session/session_env_test.h"
#include "tests/support/pidns/pid_namespace.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::counter {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads the host's view of the container's cgroup, a different path from the agent's, which goes
// through the container's root. Without a key it returns the first line that starts with a number,
// as in memory.failcnt; with a key, the number after that word, as in "total_rss 4096". A missing
// file or key gives -1, which then fails the comparison.
int64_t CgroupNumber(const std::string& controller, const std::string& id,
                     const std::string& file, const std::string& key = "") {
  std::ifstream in("/sys/fs/cgroup/" + controller + "/k8s.io/" + id + "/" + file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string k;
    int64_t v = 0;
    if (key.empty() && (std::istringstream(line) >> v)) return v;
    if (f >> k >> v && k == key) return v;
  }
  return -1;
}

// The spec and the status entry share the name "app", and containerID carries the runtime's scheme
// before the id. The limits "500m" and "1Gi" return in the pack as cpu_quota 500 and mem_limit
// 1073741824.
json PodJson(const std::string& id) {
  return {{"metadata", {{"name", "web"}, {"namespace", "shop"}}},
          {"spec",
           {{"nodeName", "node-1"},
            {"containers",
             json::array({{{"name", "app"},
                           {"image", "busybox"},
                           {"resources", {{"limits", {{"cpu", "500m"}, {"memory", "1Gi"}}}}}}})}}},
          {"status",
           {{"containerStatuses",
             json::array({{{"name", "app"},
                           {"ready", true},
                           {"containerID", "containerd://" + id},
                           {"state", {{"running", {{"startedAt", "2024-03-01T10:20:30Z"}}}}}}})}}}};
}

// Containers of a real containerd, started into a PID namespace of the test's own as the pod's
// shared process namespace; discovery reads that namespace's /proc, the pods come from the fake
// API server and the packs go to a loopback collector.
TEST(ContainerTaskOnContainerd, SendsPacksOfRealContainers) {
  if (geteuid() != 0) GTEST_SKIP() << "integration test: needs root";
  tests::support::pidns::PidNamespace ns;
  ASSERT_TRUE(ns.ready());
  tests::support::TempDir dir;
  ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(dir.path() + "/rootfs").ok());
  tests::support::runtimes::Containerd ctd(dir.path());
  ASSERT_TRUE(ctd.Start().ok());
  // A unique id keeps this container's cgroup directory and containerd entry apart from those of
  // other runs.
  const std::string id = tests::support::pidns::UniqueId("qxcounters");
  // The cgroup mount is the one the kubelet gives every container.
  base::Result<std::string> run = ctd.Ctr(
      {"-n", "k8s.io", "run", "-d", "--with-ns", "pid:" + ns.PidNamespacePath(), "--mount",
       "type=cgroup,src=cgroup,dst=/sys/fs/cgroup,options=ro:nosuid:noexec", "--rootfs",
       dir.path() + "/rootfs", id, "/bin/sleep", "600"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  // Removes the container also when an ASSERT leaves the test early. Declared after `ctd`, it is
  // destroyed first, while containerd can still be asked.
  struct Remove {
    tests::support::runtimes::Containerd& ctd;
    std::string id;
    ~Remove() { ctd.RemoveContainer("k8s.io", id); }
  } remove{ctd, id};

  testing::FakeCluster cluster;
  cluster.api.Put("pods", PodJson(id));

  session::testing::SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  // The send callbacks hold `env` by reference; `env` is declared before the context and the task
  // and so outlives both.
  Context context([] { return OwnProject{session::testing::kPcode, 1}; },
                  Sender{.SendHide = [&](const common::pack::Pack& p) {
                           return env.session.SendHide(p);
                         },
                         .SendOneway = [&](int64_t pc, int64_t kh, const common::pack::Pack& p) {
                           return env.session.SendOneway(pc, kh, p);
                         }});
  Discovery::Options d;
  // Discovery looks for processes under the namespace's own /proc, so the pids it reports are
  // numbers inside that namespace.
  d.root = ns.ProcRoot();
  d.self_pid = [] { return static_cast<int32_t>(getpid()); };
  d.node_name = [] { return std::string("node-1"); };
  d.identity = [] { return NodeIdentity{session::testing::kOid, "node-1"}; };
  auto discovery = std::make_unique<Discovery>(context, KubePodLister(), d);
  // Taken before the pointer moves into the task, so that the test can still call findContainers
  // directly.
  Discovery& disc = *discovery;
  TaskContainer::Options t;
  t.oid = [] { return session::testing::kOid; };
  // A fixed clock: 1,700,000,000,000 ms.
  t.now = [] { return int64_t{1'700'000'000'000}; };
  t.sample = getContainerStats;
  // Local caches in place of the process-wide ones; they must outlive the task, which gets only
  // their addresses.
  cache::ContainerCache perf, micro;
  t.perf = &perf;
  t.micro = &micro;
  TaskContainer task(context, std::move(discovery), t);
  task.init();

  // The container's first process shows parent 0 inside the namespace.
  base::Result<std::vector<FGContainerInfo>> found = disc.findContainers();
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  // The container is listed from the pod even when no process matches it, with pid 0, so the size
  // check above is not enough.
  ASSERT_NE((*found)[0].pid, 0) << "not matched";
  EXPECT_EQ((*found)[0].prefix, ns.ProcRoot() + "/proc/" + std::to_string((*found)[0].pid) +
                                    "/root");

  // Two passes, because rates are computed from two samples; the pause puts measurable time
  // between them.
  ASSERT_TRUE(task.process(0).ok());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(task.process(0).ok());
  ASSERT_TRUE(env.collector.WaitForFrames(1, 5s)) << env.log.Text();
  const auto frames = env.collector.Frames();
  // Exactly one frame for two passes: the first pass had no earlier sample to compare with and
  // sent nothing.
  ASSERT_EQ(frames.size(), 1u);
  std::unique_ptr<common::pack::Pack> back = common::pack::ToPack(frames[0].body);
  auto* p = dynamic_cast<common::pack::TagCountPack*>(back.get());
  // The cast gives null for any other pack type, so this must hold before the fields are read.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetCategory(), "container");
  EXPECT_EQ(p->GetTag("containerId"), id);
  EXPECT_EQ(p->GetTag("podName"), "web");
  EXPECT_EQ(p->GetTag("namespace"), "shop");
  // The value type is part of what is checked: a byte count travels as an integer, a CPU rate as a
  // float.
  EXPECT_EQ(p->Get("mem_usage")->GetValueType(), common::value::kLongValue);
  EXPECT_EQ(p->Get("cpu_total")->GetValueType(), common::value::kFloatValue);
  EXPECT_EQ(p->GetLong("cpu_quota"), 500);
  EXPECT_EQ(p->GetLong("mem_limit"), 1ll << 30);
  // A sleeping busybox does not change these between the pass and now.
  EXPECT_EQ(p->GetLong("mem_totalrss"), CgroupNumber("memory", id, "memory.stat", "total_rss"));
  EXPECT_EQ(p->GetLong("mem_failcnt"), CgroupNumber("memory", id, "memory.failcnt"));
  EXPECT_EQ(p->GetLong("mem_maxusage"), CgroupNumber("memory", id, "memory.max_usage_in_bytes"));
  // Usage may move between the sample and now, so only its sign is checked.
  EXPECT_GT(p->GetLong("mem_usage"), 0);
  // ReadNetwork leaves out "lo", so the sums stay 0 here.
  EXPECT_EQ(p->GetLong("network_rdropped"), 0) << "only loopback in the container";
}

}  // namespace
}  // namespace agent::counter
