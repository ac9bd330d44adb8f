#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/router/router.h"
#include "node/nodeprobe/tools/util/runtime_util.h"
#include "platform/http/test_fetch.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::handler {
namespace {

using platform::http::testing::Fetch;
using ::testing::HasSubstr;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;
using tests::support::runtimes::Containerd;

int64_t ReadNumber(const std::string& path) {
  std::ifstream in(path);
  int64_t v = -1;
  in >> v;
  return v;
}

// One real container of busybox in namespace "k8s.io" of a containerd of the test's own, a
// fake Kubernetes API that places it in a pod of this node, and nodeprobe's routes on loopback.
class ContainerRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    dir_ = new tests::support::TempDir();
    setenv("QUORIX_CONFIG_HOME", dir_->path().c_str(), 1);
    setenv("host_path_prefix", "/", 1);
    setenv("NODE_NAME", "node-it", 1);
    std::random_device rd;
    id_ = "np-it-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
    containerd_ = new Containerd(dir_->path() + "/cd");
    std::filesystem::create_directories(containerd_->dir());
    ASSERT_TRUE(containerd_->Start().ok())
        << tests::support::Slurp(containerd_->dir() + "/containerd.log");
    ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(dir_->path() + "/rootfs").ok());
    auto run =
        containerd_->RunContainer("k8s.io", id_, dir_->path() + "/rootfs", {"/bin/sleep", "600"});
    ASSERT_TRUE(run.ok()) << run.error().Text();
    pki_ = new TestPki();
    api_ = new FakeApiServer(*pki_);
    nlohmann::json pod = FakeApiServer::MakePod("default", "busy", {}, "10.1.0.9");
    pod["spec"]["nodeName"] = "node-it";
    pod["status"]["containerStatuses"] = {
        {{"name", "main"}, {"containerID", "containerd://" + id_}, {"restartCount", 3}}};
    api_->Put("pods", pod);
    std::string log;
    for (int i = 1; i <= 30; ++i) log += "log line " + std::to_string(i) + "\n";
    api_->SetPodLog("default", "busy", "main", log);
    platform::kube::Config c;
    c.host = api_->Url();
    c.ca_data = pki_->ca_pem();
    auto created = platform::kube::Client::Create(c);
    ASSERT_TRUE(created.ok());
    client::SetKubernetesClientForTest(
        std::shared_ptr<const platform::kube::Client>(std::move(*created)));
    client::SetSocketsForTest(containerd_->socket(), dir_->path() + "/docker.sock");
    // The record is built from the environment first, as at start-up, then the runtime is set.
    (void)config::GetConfig();
    config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
    router_ = new platform::http::Router();
    router::RegisterRoutes(*router_, [] { return false; });
    server_ = new platform::http::testing::TestServer(
        {}, [](platform::http::Request& q, platform::http::Response& s) { router_->Serve(q, s); });
  }

  static void TearDownTestSuite() {
    delete server_;
    delete router_;
    client::SetKubernetesClientForTest(nullptr);
    delete api_;
    delete pki_;
    delete containerd_;
    delete dir_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd and runc";
  }

  static platform::http::testing::Answer Get(const std::string& target) {
    return Fetch(server_->port(), "GET", target);
  }

  static inline tests::support::TempDir* dir_ = nullptr;
  static inline Containerd* containerd_ = nullptr;
  static inline TestPki* pki_ = nullptr;
  static inline FakeApiServer* api_ = nullptr;
  static inline platform::http::Router* router_ = nullptr;
  static inline platform::http::testing::TestServer* server_ = nullptr;
  static inline std::string id_;
};

TEST_F(ContainerRoutes, InspectReportsTheRunningTaskAndRestartCount) {
  auto a = Get("/container/" + id_);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(j["Id"], id_);
  EXPECT_EQ(j["RestartCount"], 3);
  EXPECT_EQ(j["State"]["Status"], "running");
  EXPECT_TRUE(j["State"]["Running"].get<bool>());
  EXPECT_TRUE(j["Mounts"].is_null()) << "ctr stores no Kubernetes metadata";

  auto missing = Get("/container/" + id_ + "-gone");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "container " + id_ + "-gone not found");
}

TEST_F(ContainerRoutes, StatsMatchTheCgroupFilesAndTheDaemon) {
  auto a = Get("/container/" + id_ + "/stats");
  ASSERT_EQ(a.status, 200) << a.body;
  auto j = nlohmann::json::parse(a.body);
  const std::string memory = "/sys/fs/cgroup/memory/k8s.io/" + id_;
  EXPECT_EQ(j["id"], id_);
  EXPECT_EQ(j["name"], "main");
  EXPECT_EQ(j["restart_count"], 3);
  EXPECT_NEAR(j["memory_stats"]["usage"].get<double>(),
              static_cast<double>(ReadNumber(memory + "/memory.usage_in_bytes")), 4 << 20);
  // cpuacct.stat counts ticks: user plus system, as the file says after the request.
  std::ifstream stat("/sys/fs/cgroup/cpuacct/k8s.io/" + id_ + "/cpuacct.stat");
  int64_t ticks = 0;
  for (std::string key, value; stat >> key >> value;) ticks += std::stoll(value);
  EXPECT_LE(j["cpu_stats"]["cpu_usage"]["total_usage"].get<int64_t>(), ticks);
  EXPECT_GE(j["cpu_stats"]["cpu_usage"]["total_usage"].get<int64_t>(), ticks - 2);

  auto metrics = containerd_->Ctr({"-n", "k8s.io", "tasks", "metrics", id_});
  ASSERT_TRUE(metrics.ok()) << metrics.error().Text();
  std::istringstream lines(*metrics);
  int64_t daemon_usage = -1;
  std::string daemon_limit;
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
  const std::string q = "?stdout=1&stderr=1&since=&until=&timestamps=&tail=";
  auto a = Get("/container/" + id_ + "/logs" + q + "010");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=utf8");
  EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '\n'), 8);
  EXPECT_TRUE(a.body.ends_with("log line 30\n"));
  EXPECT_EQ(Get("/container/" + id_ + "/logs?stdout=1").status, 404) << "all six keys are required";
}

TEST_F(ContainerRoutes, ALostDaemonResetsTheClientAndALaterRequestRecovers) {
  ASSERT_EQ(Get("/container/" + id_ + "/stats").status, 200);
  containerd_->Stop();
  auto lost = Get("/container/" + id_ + "/stats");
  EXPECT_EQ(lost.status, 500);
  EXPECT_THAT(lost.body, HasSubstr("containerd connection lost, retrying on next request: rpc "
                                   "error: code = Unavailable desc = "));
  auto down = Get("/container/" + id_);
  EXPECT_EQ(down.status, 500);
  EXPECT_THAT(down.body, HasSubstr("failed to dial \"" + containerd_->socket() + "\""));
  ASSERT_TRUE(containerd_->Start().ok());
  auto back = Get("/container/" + id_ + "/stats");
  EXPECT_EQ(back.status, 200) << back.body;
}

}  // namespace
}  // namespace nodeprobe::handler
