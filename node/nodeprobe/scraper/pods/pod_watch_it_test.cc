/*
 * Follows a pod from the API to the command in its container. A pod put into the fake API server
 * reaches the watcher through the informer, the watcher queues the agent command, and the exec
 * request comes back to the server's handler, which runs it with ctr. The tests then compare the
 * marker file, the watcher's records, the log and the number of ctr runs. The last test leaves the
 * watch out and asks the containerd lookups directly.
 */
#include "node/nodeprobe/scraper/pods/pod_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/pkg/javaenv/javaenv.h"
#include "node/nodeprobe/pkg/micro/runtime_agent_path.h"
#include "node/nodeprobe/scraper/pods/agent_exec.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::pods {
namespace {

using nlohmann::json;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;
using tests::support::runtimes::Containerd;

// The agent inside the container: it appends the id it is given to a marker file.
constexpr char kAgent[] = "#!/bin/sh\necho \"$2\" >> /tmp/agent-marker\n";

// The UID is derived from the name, so the record of pod "busy" is found under "uid-busy". The
// node name has to equal the one set in Deps(), or the watcher passes the pod over.
json AgentPod(const std::string& name, const std::string& id, const std::string& agent) {
  json pod = FakeApiServer::MakePod("default", name, {}, "10.1.0.9");
  pod["metadata"]["uid"] = "uid-" + name;
  pod["spec"]["nodeName"] = "node-it";
  pod["spec"]["containers"] = {{{"name", "main"},
                                {"env",
                                 {{{"name", "POD_NAME"}, {"value", name}},
                                  {{"name", "QUORIX_PYTHON_AGENT_PATH"}, {"value", agent}}}}}};
  pod["status"]["containerStatuses"] = {{{"name", "main"},
                                         {"containerID", "containerd://" + id},
                                         {"state", {{"running", {{"startedAt", "x"}}}}}}};
  return pod;
}

// A real busybox container of a containerd of the test's own, in a pod of the fake API whose
// exec requests run in that container through ctr; the pod watcher with the agent command's
// limit cut to one second.
class PodWatchIt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd and runc";
    setenv("QUORIX_CONFIG_HOME", dir_.path().c_str(), 1);
    setenv("host_path_prefix", "/", 1);
    std::random_device rd;
    id_ = "np-pw-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
    containerd_ = std::make_unique<Containerd>(dir_.path() + "/cd");
    std::filesystem::create_directories(containerd_->dir());
    ASSERT_TRUE(containerd_->Start().ok());
    rootfs_ = dir_.path() + "/rootfs";
    ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(rootfs_).ok());
    std::filesystem::create_directories(rootfs_ + "/agent");
    std::filesystem::create_directories(rootfs_ + "/tmp");
    // The temporary stream is closed at the end of this statement; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(rootfs_ + "/agent/quorix-agent") << kAgent;
    chmod((rootfs_ + "/agent/quorix-agent").c_str(), 0755);
    // The sleep keeps the task alive, since an exec needs a running task to join.
    auto run = containerd_->RunContainer("k8s.io", id_, rootfs_, {"/bin/sleep", "600"});
    ASSERT_TRUE(run.ok()) << run.error().Text();
    client::SetSocketsForTest(containerd_->socket(), dir_.path() + "/docker.sock");
    (void)config::GetConfig();
    config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});

    api_ = std::make_unique<FakeApiServer>(pki_);
    api_->SetExecHandler([this](const FakeApiServer::ExecRequest& r) {
      FakeApiServer::ExecScript script;
      // This pod has no container behind it: the request is left hanging and never reaches ctr, so
      // execs_ does not count it.
      if (r.pod == "hang") {
        script.hang = true;
        return script;
      }
      // containerd wants an exec id that is not in use in the task, hence the counter: e1, e2 and
      // so on, followed by the container id and the command as requested.
      std::vector<std::string> args = {"-n", "k8s.io", "task", "exec", "--exec-id",
                                       "e" + std::to_string(++execs_), id_};
      args.insert(args.end(), r.command.begin(), r.command.end());
      auto out = containerd_->Ctr(args);
      if (!out.ok()) script.status = FakeApiServer::ExecExitCode(1);
      return script;
    });
    platform::kube::Config c;
    c.host = api_->Url();
    c.ca_data = pki_.ca_pem();
    client_ = std::move(platform::kube::Client::Create(c).value());
  }

  PodWatcherDeps Deps() {
    PodWatcherDeps deps = DefaultPodWatcherDeps();
    deps.node_name = "node-it";
    platform::kube::Config exec_config = client_->config();
    deps.injection.exec = [exec_config](const std::string& ns, const std::string& pod,
                                        const std::string& container, const std::string& id,
                                        const std::vector<std::string>& args) {
      platform::kube::ExecLimits limits;
      limits.time_limit = std::chrono::seconds(1);
      return ExecCommandForInjectContainerIdToQuorixAgent(
          ns, pod, container, id, args, [&] { return exec_config; }, limits);
    };
    return deps;
  }

  // The container runs directly on rootfs_, so what the agent writes to its /tmp shows up under
  // this host path.
  std::string Marker() const { return tests::support::Slurp(rootfs_ + "/tmp/agent-marker"); }

  // Waits until the watcher's record of `uid` satisfies `ok`.
  static bool WaitForRecord(PodWatcher& w, const std::string& uid,
                            const std::function<bool(const SimplePodInfo&)>& ok) {
    for (int i = 0; i < 500; ++i) {
      if (auto r = w.Record(uid); r && ok(*r)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Members are destroyed from the last to the first: the API server goes before the containerd
  // and the counter its handler uses, and the temporary directory goes last, after the containerd
  // that keeps its files there.
  tests::support::TempDir dir_;
  std::string id_;
  std::string rootfs_;
  std::unique_ptr<Containerd> containerd_;
  TestPki pki_;
  std::atomic<int> execs_{0};
  std::unique_ptr<FakeApiServer> api_;
  std::unique_ptr<platform::kube::Client> client_;
};

TEST_F(PodWatchIt, RunsTheAgentCommandInTheContainerOnce) {
  tests::support::CapturedLines log;
  // Put before Start, so the pod belongs to the first list. Start returns once that list is
  // handled, by which time the command is queued and the wait below covers it.
  api_->Put("pods", AgentPod("busy", id_, "/agent/quorix-agent"));
  PodWatch watch(*client_, Deps());
  watch.Start(std::chrono::seconds(10));
  ASSERT_TRUE(watch.watcher().WaitForInjections(std::chrono::seconds(20)));
  // The script writes its second argument, so one line with the id shows both the argument's place
  // and a single run.
  EXPECT_EQ(Marker(), id_ + "\n");
  auto r = watch.watcher().Record("uid-busy");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ContainerInfos[0].ProcessPids.empty()) << "the task's PID from containerd";
  EXPECT_TRUE(r->ContainerInfos[0].ExecProcessed);

  // The label marks the update: once the stored record carries it, the checks below look at the
  // state after the second event.
  json modified = AgentPod("busy", id_, "/agent/quorix-agent");
  modified["metadata"]["labels"] = {{"changed", "yes"}};
  api_->Put("pods", modified);
  ASSERT_TRUE(WaitForRecord(watch.watcher(), "uid-busy",
                            [](const SimplePodInfo& p) { return p.Labels.contains("changed"); }));
  ASSERT_TRUE(watch.watcher().WaitForInjections(std::chrono::seconds(5)));
  EXPECT_EQ(Marker(), id_ + "\n") << "not again after the update";
  EXPECT_EQ(execs_.load(), 1);
  EXPECT_NE(log.Text().find("[execCall]"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("Successfully executed Quorix agent command for pod: busy // "
                            "container: main:" + id_ + "[Running]"),
            std::string::npos);
}

TEST_F(PodWatchIt, AHungCommandIsStoppedAtItsLimitWithoutHoldingLaterEvents) {
  api_->Put("pods", AgentPod("hang", "hung0", "/agent/quorix-agent"));
  PodWatch watch(*client_, Deps());
  const auto started = std::chrono::steady_clock::now();
  watch.Start(std::chrono::seconds(10));
  api_->Put("pods", AgentPod("later", "later0", "/x/other.jar"));
  ASSERT_TRUE(WaitForRecord(watch.watcher(), "uid-later", [](const SimplePodInfo&) { return true; }));
  // The id is marked once the command has ended, so false here means the record of the later pod
  // arrived inside the one-second limit.
  EXPECT_FALSE(watch.watcher().IsContainerProcessed("hung0"))
      << "the later pod was handled while the command still hung";
  ASSERT_TRUE(watch.watcher().WaitForInjections(std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(watch.watcher().IsContainerProcessed("hung0")) << "a failed command counts as run";
}

TEST_F(PodWatchIt, RuntimeRecordsGiveTheAgentPathAndItsVariable) {
  const std::string id = id_ + "-java";
  // With sh -c, the word after the script becomes $0. The -javaagent argument therefore stands in
  // the container's command line for the lookup to find, while the shell ignores it and turns into
  // sleep.
  auto run = containerd_->Ctr({"-n", "k8s.io", "run", "-d", "--env",
                               "QUORIX_JAVA_AGENT_PATH=/env/quorix.agent.jar", "--rootfs", rootfs_,
                               id, "/bin/sh", "-c", "exec sleep 600",
                               "-javaagent:/opt/x/quorix.agent.jar=opt"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  javaenv::InspectOptions options;
  options.containerd_socket = containerd_->socket();
  auto env = javaenv::Inspect("containerd", id, options);
  auto path = micro::InspectContainerdImageForQuorixPath(id);
  auto missing = javaenv::Inspect("containerd", "absent-" + id, options);
  // Removed before the first assertion on the results, since a failed ASSERT returns at once and
  // would leave the container running.
  containerd_->RemoveContainer("k8s.io", id);
  ASSERT_TRUE(env.ok()) << env.error().Text();
  EXPECT_EQ(*env, "/env/quorix.agent.jar");
  ASSERT_TRUE(path.ok()) << path.error().Text();
  EXPECT_EQ(*path, "/opt/x/quorix.agent.jar=opt");
  EXPECT_EQ(missing.error().Text(), "Java agent runtime environment unavailable");
  // The fixture's own container runs plain sleep without a -javaagent argument, so the lookup has
  // nothing to return.
  EXPECT_EQ(micro::InspectContainerdImageForQuorixPath(id_).error().Text(),
            "javaAgentPathNotFound-contaier:" + id_);
}

}  // namespace
}  // namespace nodeprobe::pods
