/*
 * Tests the watcher with made-up lookups, calling its event handlers directly instead of through
 * an informer. Events and PID lookups run on the test's task while commands run on the watcher's
 * worker, so a test calls WaitForInjections before it looks at the outcome of a command. The
 * fixture can hold a command back, which lets a test place an update or the end of the command at
 * a chosen point. The last test covers building a record from a pod, without a watcher.
 */
#include "node/nodeprobe/scraper/pods/pod_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "node/nodeprobe/scraper/pods/test_pods.h"

namespace nodeprobe::pods {
namespace {

using ::testing::ElementsAre;
using testing::MakePod;
using testing::TestContainer;

// Environment of the containers that are expected to get a command.
const std::vector<platform::kube::EnvVar> kPythonAgent = {{"POD_NAME", ""},
                                                          {"QUORIX_PYTHON_AGENT_PATH", "/py"}};

// A watcher of node "n" whose PIDs are 100 plus the id's length with the child 7, and whose
// agent commands are recorded (and may be held back until `release` is set).
struct Fixture {
  // Guards commanded and forgotten, as commands are recorded on the worker.
  std::mutex mu;
  std::vector<std::string> commanded;  // container ids
  std::vector<std::string> forgotten;  // RemoveContainerPid
  std::promise<void> release;
  // Once the promise is set, every later wait passes at once, so commands after the first are not
  // held.
  std::shared_future<void> released = release.get_future().share();
  // Set before the first event, because the worker reads it without mu.
  bool hold = false;
  std::function<void()> on_pid_lookup;  // runs inside each PID lookup of the event's task
  // Declared last and so destroyed first, which joins the worker while the members its callbacks
  // use still exist.
  std::unique_ptr<PodWatcher> watcher;

  Fixture() {
    PodWatcherDeps deps;
    deps.node_name = "n";
    // Has to leave InjectContainerIdToApmAgentEnabled on, or no command would be dispatched.
    deps.config = [] { return testing::ConfigWith(); };
    deps.container_pid = [this](const std::string& id) -> base::Result<int64_t> {
      if (on_pid_lookup) on_pid_lookup();
      if (id == "nopid") return base::Error("no task");
      // The id "abc" gives PID 103.
      return 100 + static_cast<int64_t>(id.size());
    };
    deps.remove_container_pid = [this](const std::string& id) {
      std::lock_guard<std::mutex> lock(mu);
      forgotten.push_back(id);
    };
    deps.child_pids = [](int64_t) { return std::vector<int64_t>{7}; };
    deps.injection.exec = [this](const std::string&, const std::string&, const std::string&,
                                 const std::string& id, const std::vector<std::string>&) {
      // Waits before taking mu, so Commanded() can be called while a command is held.
      if (hold) released.wait();
      std::lock_guard<std::mutex> lock(mu);
      commanded.push_back(id);
      return base::Ok();
    };
    deps.injection.java_agent_path_env = [](const std::string&) { return std::string(); };
    deps.injection.runtime_agent_path = [](const std::string&) { return std::string(); };
    watcher = std::make_unique<PodWatcher>(deps);
  }
  std::vector<std::string> Commanded() {
    std::lock_guard<std::mutex> lock(mu);
    return commanded;
  }
};

TEST(PodWatcher, KeepsThisNodesPodsWithTheirProcesses) {
  Fixture f;
  f.watcher->PodEventHandler(MakePod("other", "m", {{}}));
  f.watcher->PodEventHandler(MakePod("unscheduled", "", {{}}));
  f.watcher->PodEventHandler(
      MakePod("u", "n", {{.name = "a"}, {.name = "b", .state = "waiting"}, {.name = "c", .id = "containerd://nopid"}}));
  EXPECT_EQ(f.watcher->Size(), 1u);
  std::optional<SimplePodInfo> r = f.watcher->Record("u");
  ASSERT_TRUE(r);
  EXPECT_THAT(r->ContainerInfos[0].ProcessPids, ElementsAre(7, 103)) << "children, then main";
  EXPECT_TRUE(r->ContainerInfos[1].ProcessPids.empty()) << "not running";
  EXPECT_TRUE(r->ContainerInfos[2].ProcessPids.empty()) << "no PID";
  EXPECT_TRUE(r->ContainsApmAgent);
}

TEST(PodWatcher, CommandsAContainerOnceAcrossUpdates) {
  Fixture f;
  auto pod = MakePod("u", "n", {{.env = kPythonAgent, .state = "waiting"}});
  f.watcher->PodEventHandler(pod);
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  EXPECT_TRUE(f.Commanded().empty()) << "waiting";
  // Waiting, then running, then the same pod again: the second event alone leads to a command.
  pod = MakePod("u", "n", {{.env = kPythonAgent}});
  f.watcher->PodEventHandler(pod);
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  f.watcher->PodEventHandler(pod);
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  EXPECT_THAT(f.Commanded(), ElementsAre("abc"));
  EXPECT_TRUE(f.watcher->IsContainerProcessed("abc"));
  EXPECT_TRUE(f.watcher->Record("u")->ContainerInfos[0].ExecProcessed);
}

TEST(PodWatcher, SlowCommandHoldsNeitherTheMapNorLaterEvents) {
  Fixture f;
  f.hold = true;
  auto pod = MakePod("u", "n", {{.env = kPythonAgent}});
  f.watcher->PodEventHandler(pod);
  // The id is still in under_way_, so Dispatch leaves this event without a job.
  f.watcher->PodEventHandler(pod);  // while the first command is under way
  f.watcher->PodEventHandler(MakePod("v", "n", {{.name = "x", .id = "containerd://xyz"}}));
  EXPECT_EQ(f.watcher->Size(), 2u);
  // Needs podsMapLock, and would block here if the held command had it.
  f.watcher->RemovePodFromCache("v");
  // The held command is still queued or running, so the short wait has to time out.
  EXPECT_FALSE(f.watcher->WaitForInjections(std::chrono::milliseconds(20)));
  f.release.set_value();
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  EXPECT_THAT(f.Commanded(), ElementsAre("abc")) << "not handed over twice";
  EXPECT_TRUE(f.watcher->Record("u")->ContainerInfos[0].ExecProcessed);
}

TEST(PodWatcher, CommandThatEndsDuringAnUpdatesPidLookupIsNotQueuedAgain) {
  Fixture f;
  f.hold = true;
  auto pod = MakePod("u", "n", {{.env = kPythonAgent}});
  f.watcher->PodEventHandler(pod);  // its command now waits for `release`
  // The update's record is built while the command runs (not done yet); the command ends
  // while the update still looks up the container's PID.
  f.on_pid_lookup = [&f] {
    f.on_pid_lookup = nullptr;
    f.release.set_value();
    ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  };
  // This record starts with ExecProcessed false and is stored after the command has ended,
  // overwriting the mark in the map. Dispatch then finds the id processed and sets the mark again
  // instead of queueing a job.
  f.watcher->PodEventHandler(pod);
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  EXPECT_THAT(f.Commanded(), ElementsAre("abc"));
  EXPECT_TRUE(f.watcher->Record("u")->ContainerInfos[0].ExecProcessed);
}

TEST(PodWatcher, DeleteForgetsThePodItsIdsAndPids) {
  Fixture f;
  f.watcher->PodEventHandler(MakePod("u", "n", {{.env = kPythonAgent}, {.name = "s", .id = ""}}));
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  ASSERT_TRUE(f.watcher->IsContainerProcessed("abc"));
  f.watcher->PodDeleteHandler(MakePod("u", "m", {{}}));
  EXPECT_EQ(f.watcher->Size(), 1u) << "another node's pod of that UID";
  f.watcher->PodDeleteHandler(MakePod("nothing", "n", {{}}));
  // The ids to forget come from the stored record, not from the pod in the event. The container
  // without an id is passed over, which leaves "abc" alone in forgotten.
  f.watcher->PodDeleteHandler(MakePod("u", "n", {{}}));
  EXPECT_EQ(f.watcher->Size(), 0u);
  EXPECT_FALSE(f.watcher->IsContainerProcessed("abc"));
  EXPECT_THAT(f.forgotten, ElementsAre("abc"));
}

TEST(PodWatcher, SweepKeepsLivePodsAndEveryKindOfContainerId) {
  Fixture f;
  f.watcher->PodEventHandler(MakePod("u", "n", {{.env = kPythonAgent}}));
  f.watcher->PodEventHandler(MakePod("v", "n", {{.env = kPythonAgent, .id = "containerd://init1"}}));
  f.watcher->PodEventHandler(MakePod("w", "n", {{.env = kPythonAgent, .id = "containerd://w1"}}));
  ASSERT_TRUE(f.watcher->WaitForInjections(std::chrono::seconds(5)));
  // Nothing follows the scheme, so this status adds no live id: the record of u stays while "abc"
  // is forgotten.
  platform::kube::Pod live = MakePod("u", "n", {{.id = "containerd://"}});
  platform::kube::ContainerStatus init;
  init.container_id = "containerd://init1";
  // The mark of init1 came from pod v, whose record goes; the id is kept because a live pod of the
  // node still names it.
  live.status.init_container_statuses.push_back(init);
  f.watcher->SweepPodCaches({live, MakePod("w", "m", {{.id = "containerd://w1"}})});
  EXPECT_EQ(f.watcher->Size(), 1u);
  EXPECT_TRUE(f.watcher->Record("u"));
  EXPECT_TRUE(f.watcher->IsContainerProcessed("init1")) << "init containers count as live";
  EXPECT_FALSE(f.watcher->IsContainerProcessed("abc"));
  EXPECT_FALSE(f.watcher->IsContainerProcessed("w1")) << "its pod is on another node now";
}

TEST(PodWatcher, SweeperRunsEveryPeriod) {
  std::atomic<int> sweeps{0};  // outlives the sweeper
  Fixture f;
  f.watcher->PodEventHandler(MakePod("u", "n", {{}}));
  // An empty store makes every record stale, so the first sweep empties the map; a count of two
  // shows that the sweeper goes on.
  f.watcher->RunPodCacheSweeper(
      [&sweeps] {
        ++sweeps;
        return std::vector<platform::kube::Pod>{};
      },
      std::chrono::milliseconds(5));
  // Up to 500 rounds of 5 ms, about 2.5 seconds.
  for (int i = 0; i < 500 && (f.watcher->Size() > 0 || sweeps < 2); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(f.watcher->Size(), 0u);
  EXPECT_GE(sweeps.load(), 2);
}

TEST(PodInfo, TakesEnvironmentStatesAndIds) {
  auto pod = MakePod("u", "n",
                     {{.env = {{"QUORIX_JAVA_AGENT_PATH", "/a.jar"},
                               {"QUORIX_PYTHON_AGENT_PATH", "/p1"},
                               {"QUORIX_JAVA_AGENT_PATH", "/b.jar"},
                               {"QUORIX_PYTHON_AGENT_PATH", "/p2"}},
                       .id = "abc"}});
  // Put in front, this status has neither id nor state, so the container's state has to come from
  // the status behind it, now at index 1.
  platform::kube::ContainerStatus empty_first;
  empty_first.name = "app";
  pod.status.container_statuses.insert(pod.status.container_statuses.begin(), empty_first);
  pod.status.container_statuses[1].state.terminated = platform::kube::ContainerState::Terminated{};
  pod.status.container_statuses[1].state.running.reset();
  SimplePodInfo r = CreateSimplePodInfo(pod, [](const std::string&) { return true; });
  const SimpleContainerInfo& c = r.ContainerInfos[0];
  EXPECT_EQ(c.quorixJavaAgentPath, "/b.jar") << "the last Java entry";
  EXPECT_EQ(c.quorixPythonAgentPath, "/p1") << "the first of the others";
  EXPECT_EQ(c.ContainerState, "Terminated") << "a status without state is passed over";
  EXPECT_EQ(c.ContainerId, "") << "the first status has no id with a scheme";
  EXPECT_FALSE(c.IsApm);
  EXPECT_FALSE(r.ContainsApmAgent);
  EXPECT_EQ(GetContainerId(pod.status.container_statuses, "missing"), "");
}

}  // namespace
}  // namespace nodeprobe::pods
