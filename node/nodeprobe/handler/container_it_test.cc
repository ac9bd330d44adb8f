/*
 * Runs the container routes against a real containerd, real cgroup files and a fake Kubernetes
 * API, all set up once for the suite. The tests fetch over loopback HTTP and compare the answers
 * with what the cgroup files, the daemon or the fake API hold. Several stop, stall or restart the
 * shared daemon or add containers, so each must leave the daemon running and its own containers
 * removed for the tests that follow. Without root nothing is started and the tests are skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/router/containerd_node_fixture.h"
#include "node/nodeprobe/router/router.h"
#include "node/nodeprobe/tools/util/runtime_util.h"
#include "platform/http/test_fetch.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/runtimes/kube_client.h"
#include "tests/support/runtimes/process.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::handler {
namespace {

using platform::http::testing::Fetch;
using ::testing::HasSubstr;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;
using tests::support::runtimes::Containerd;

// One real container of busybox in namespace "k8s.io" of a containerd of the test's own, a
// fake Kubernetes API that places it in a pod of this node, and nodeprobe's routes on loopback.
class ContainerRoutes : public router::testing::ContainerdNode {
 protected:
  static void SetUpTestSuite() {
    // Starting nothing is enough here, because SetUp marks each test as skipped.
    if (geteuid() != 0) return;
    StartNode({"np-it", "node-it", "busy", "", 3, {}});
    if (api_ == nullptr) return;
    std::string log;
    for (int i = 1; i <= 30; ++i) log += "log line " + std::to_string(i) + "\n";
    api_->SetPodLog("default", "busy", "main", log);
  }
  static void TearDownTestSuite() { StopNode(); }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd and runc";
  }

  // Static, so that it can be handed to std::async as a plain function.
  static platform::http::testing::Answer Get(const std::string& target) {
    return Fetch(server_->port(), "GET", target);
  }

};

TEST_F(ContainerRoutes, InspectReportsTheRunningTaskAndRestartCount) {
  auto a = Get("/container/" + id_);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(j["Id"], id_);
  // The 3 is the number given to StartNode for this suite.
  EXPECT_EQ(j["RestartCount"], 3);
  EXPECT_EQ(j["State"]["Status"], "running");
  EXPECT_TRUE(j["State"]["Running"].get<bool>());
  EXPECT_TRUE(j["Mounts"].is_null()) << "ctr stores no Kubernetes metadata";

  // This id is well formed, so it gets past the id check and fails in the runtime lookup: 500 with
  // the runtime's message, not the 404 of an unusable id.
  auto missing = Get("/container/" + id_ + "-gone");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "container " + id_ + "-gone not found");
}

TEST_F(ContainerRoutes, StatsMatchTheCgroupFilesAndTheDaemon) {
  auto a = Get("/container/" + id_ + "/stats");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = nlohmann::json::parse(a.body);
  // This is the cgroup v1 layout, with one directory tree per controller.
  const std::string memory = "/sys/fs/cgroup/memory/k8s.io/" + id_;
  EXPECT_EQ(j["id"], id_);
  EXPECT_EQ(j["name"], "main");
  EXPECT_EQ(j["restart_count"], 3);
  // Usage may move between the request and this read, so 4 MiB (4 << 20) of difference is allowed.
  EXPECT_NEAR(j["memory_stats"]["usage"].get<double>(),
              static_cast<double>(
                  tests::support::runtimes::ReadNumberFile(memory + "/memory.usage_in_bytes")),
              4 << 20);
  // cpuacct.stat counts ticks: user plus system, as the file says after the request.
  std::ifstream stat("/sys/fs/cgroup/cpuacct/k8s.io/" + id_ + "/cpuacct.stat");
  int64_t ticks = 0;
  for (std::string key, value; stat >> key >> value;) ticks += std::stoll(value);
  // The file is read after the response and its counters only grow, so the reported value may lag
  // but not lead. With 50 ticks in the file, 48 to 50 pass.
  EXPECT_LE(j["cpu_stats"]["cpu_usage"]["total_usage"].get<int64_t>(), ticks);
  EXPECT_GE(j["cpu_stats"]["cpu_usage"]["total_usage"].get<int64_t>(), ticks - 2);

  auto metrics = containerd_->Ctr({"-n", "k8s.io", "tasks", "metrics", id_});
  ASSERT_TRUE(metrics.ok()) << metrics.error().Text();
  std::istringstream lines(*metrics);
  // Stays -1 when the output has no such line, which the assertion after the loop turns into a
  // clear failure.
  int64_t daemon_usage = -1;
  std::string daemon_limit;
  // Reads the output word by word. Only the two wanted names take the next word as their value;
  // other words are passed over one at a time.
  for (std::string key, value; lines >> key;) {
    if (key == "memory.usage_in_bytes" && lines >> value) daemon_usage = std::stoll(value);
    if (key == "memory.limit_in_bytes") lines >> daemon_limit;
  }
  ASSERT_GE(daemon_usage, 0) << *metrics;
  // A young container's usage moves by a few pages between two reads.
  EXPECT_NEAR(j["memory_stats"]["usage"].get<double>(), static_cast<double>(daemon_usage), 4 << 20);
  EXPECT_EQ(std::to_string(j["memory_stats"]["stats"]["hierarchical_memory_limit"].get<int64_t>()),
            daemon_limit);
}

TEST_F(ContainerRoutes, LogsComeFromThePodLog) {
  // Ends in "tail=" so that a test can append the value. The other keys are empty but must be
  // present.
  const std::string q = "?stdout=1&stderr=1&since=&until=&timestamps=&tail=";
  auto a = Get("/container/" + id_ + "/logs" + q + "010");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=utf8");
  // "010" is octal, so 8 lines come back: 23 to 30.
  EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '\n'), 8);
  EXPECT_TRUE(a.body.ends_with("log line 30\n"));
  EXPECT_EQ(Get("/container/" + id_ + "/logs?stdout=1").status, 404) << "all six keys are required";
}

TEST_F(ContainerRoutes, ALostDaemonResetsTheClientAndALaterRequestRecovers) {
  // Has to come before the stop: the statistics request below depends on this container having
  // been read once already.
  ASSERT_EQ(Get("/container/" + id_ + "/stats").status, 200);
  containerd_->Stop();
  // The task lives on without its daemon, and its statistics are files only.
  auto files = Get("/container/" + id_ + "/stats");
  EXPECT_EQ(files.status, 200) << files.body;
  // Inspect needs the daemon, so it is the request that finds the connection lost.
  auto lost = Get("/container/" + id_);
  EXPECT_EQ(lost.status, 500);
  EXPECT_THAT(lost.body, HasSubstr("containerd connection lost, retrying on next request: rpc "
                                   "error: code = Unavailable desc = "));
  // A container not read before needs the daemon even for statistics. The old connection is gone
  // by now, so this request dials anew and reports that failure.
  auto down = Get("/container/" + id_ + "-never-read/stats");
  EXPECT_EQ(down.status, 500);
  EXPECT_THAT(down.body, HasSubstr("failed to dial \"" + containerd_->socket() + "\""));
  ASSERT_TRUE(containerd_->Start().ok());
  auto back = Get("/container/" + id_);
  EXPECT_EQ(back.status, 200) << back.body;
}

// SIGCONT for a daemon stopped by the test, on every way out of it.
struct Resume {
  pid_t pid;
  // SIGCONT does nothing to stop or harm a process that is already running, so the test may send
  // its own as well.
  ~Resume() { kill(pid, SIGCONT); }
};

TEST_F(ContainerRoutes, AStalledDaemonAnswersItsDeadlineNotAMissingContainer) {
  ASSERT_EQ(Get("/container/" + id_ + "/stats").status, 200);
  ASSERT_GT(containerd_->pid(), 0);
  // A stopped process keeps its socket open, so calls to it hang until their deadline instead of
  // being refused.
  ASSERT_EQ(kill(containerd_->pid(), SIGSTOP), 0);
  Resume resume{containerd_->pid()};
  const std::string targets[] = {"/container/" + id_, "/container/" + id_ + "-never-read/stats"};
  std::vector<std::future<platform::http::testing::Answer>> stalled;
  // std::launch::async starts both requests on their own threads at once, so they are pending
  // while the next request is timed.
  for (const std::string& t : targets) stalled.push_back(std::async(std::launch::async, Get, t));
  // Meanwhile a container already read needs nothing of the daemon.
  const auto start = std::chrono::steady_clock::now();
  auto files = Get("/container/" + id_ + "/stats");
  EXPECT_EQ(files.status, 200) << files.body;
  // Under a second shows that this answer did not wait behind the stalled calls.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  for (size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(targets[i]);
    auto a = stalled[i].get();
    EXPECT_EQ(a.status, 500);
    EXPECT_THAT(a.body, ::testing::StartsWith("rpc error: code = DeadlineExceeded desc = "));
  }
  // Sent here because the last request needs a working daemon, and `resume` acts only when the
  // test ends.
  kill(containerd_->pid(), SIGCONT);
  auto back = Get("/container/" + id_);
  EXPECT_EQ(back.status, 200) << back.body;
}

// A container of its own, removed on every way out of the test.
class OwnContainer {
 public:
  OwnContainer(Containerd& containerd, std::string id) : containerd_(containerd), id_(std::move(id)) {}
  ~OwnContainer() { containerd_.RemoveContainer("k8s.io", id_); }
  OwnContainer(const OwnContainer&) = delete;
  OwnContainer& operator=(const OwnContainer&) = delete;

  // The caller's flags go before --rootfs, ahead of the positional root directory, id and command.
  // The 600-second sleep keeps the task alive through the test.
  base::Status Run(const std::string& rootfs, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"-n", "k8s.io", "run", "-d"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"--rootfs", rootfs, id_, "/bin/sleep", "600"});
    auto r = containerd_.Ctr(args);
    return r.ok() ? base::Ok() : base::Status(r.error());
  }
  // Ends the task and starts a new one in the same container.
  base::Status RestartTask() {
    (void)Ctr({"task", "kill", "-s", "SIGKILL", id_});
    // The kill returns before the task has necessarily ended, and a running task cannot be
    // deleted. So the delete is retried up to 100 times, 50 ms apart, about 5 seconds plus the
    // time of the commands.
    bool deleted = false;
    for (int i = 0; i < 100 && !deleted; ++i) {
      deleted = Ctr({"task", "delete", id_}).ok();
      if (!deleted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!deleted) return base::Error("task of " + id_ + " not deleted");
    auto r = Ctr({"task", "start", "-d", id_});
    return r.ok() ? base::Ok() : base::Status(r.error());
  }
  // Lets a test free the id and call Run again on the same object; the destructor then removes the
  // newer container.
  void Remove() { containerd_.RemoveContainer("k8s.io", id_); }

 private:
  base::Result<std::string> Ctr(std::vector<std::string> args) {
    args.insert(args.begin(), {"-n", "k8s.io"});
    return containerd_.Ctr(args);
  }
  Containerd& containerd_;
  std::string id_;
};

TEST_F(ContainerRoutes, AContainerCreatedAgainUnderItsIdIsReadFromItsNewCgroup) {
  const std::string id = id_ + "-again";
  OwnContainer c(*containerd_, id);
  base::Status run = c.Run(dir_->path() + "/rootfs", {});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  auto before = Get("/container/" + id + "/stats");
  ASSERT_EQ(before.status, 200) << before.body;
  c.Remove();
  // The process id in the path keeps separate runs of the test apart.
  const std::string cgroup = "/np-it-moved-" + std::to_string(getpid()) + "/" + id;
  // 48 << 20 is 50331648 bytes, a limit the first container was not given, so it tells the new
  // cgroup from the old.
  const int64_t limit = 48 << 20;
  base::Status again =
      c.Run(dir_->path() + "/rootfs", {"--cgroup", cgroup, "--memory-limit", std::to_string(limit)});
  ASSERT_TRUE(again.ok()) << again.error().Text();
  auto after = Get("/container/" + id + "/stats");
  ASSERT_EQ(after.status, 200) << after.body;
  auto j = nlohmann::json::parse(after.body);
  EXPECT_EQ(j["memory_stats"]["stats"]["hierarchical_memory_limit"].get<int64_t>(), limit);
  // Confirms that the first answer had another limit; otherwise a stale reading could pass the
  // check above.
  EXPECT_NE(nlohmann::json::parse(before.body)["memory_stats"]["stats"]["hierarchical_memory_limit"],
            limit);
  EXPECT_NEAR(j["memory_stats"]["usage"].get<double>(),
              static_cast<double>(tests::support::runtimes::ReadNumberFile(
                  "/sys/fs/cgroup/memory" + cgroup + "/memory.usage_in_bytes")),
              4 << 20);
}

TEST_F(ContainerRoutes, ARestartedTaskAnswersOnTheFirstRequestAfterTheRestart) {
  const std::string id = id_ + "-restarts";
  OwnContainer c(*containerd_, id);
  ASSERT_TRUE(c.Run(dir_->path() + "/rootfs", {}).ok());
  ASSERT_EQ(Get("/container/" + id + "/stats").status, 200);
  // The second round shows that recovering from one restart leaves the service able to recover
  // from the next.
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_TRUE(c.RestartTask().ok());
    // Asked once, with no retry, since the very first answer after a restart must be good.
    auto a = Get("/container/" + id + "/stats");
    EXPECT_EQ(a.status, 200) << a.body;
  }
}

}  // namespace
}  // namespace nodeprobe::handler
