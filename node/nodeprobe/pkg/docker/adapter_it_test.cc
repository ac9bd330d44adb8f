/*
 * Runs the Docker adapter against a real dockerd and containerd, started once for the suite, and
 * one sleeping busybox container. Suite setup also builds a host view of links to the machine's
 * /proc and /sys and to the daemon's data root, then points the process-wide settings, sockets and
 * Kubernetes client at the test's own servers. The tests share all of this, so one that alters the
 * view, as the fallback test does, must restore it before it ends. Without root the tests are
 * skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/pkg/docker/adapter.h"
#include "node/nodeprobe/pkg/docker/exec.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/runtimes/dockerd.h"
#include "tests/support/runtimes/kube_client.h"
#include "tests/support/runtimes/process.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::docker {
namespace {

namespace fs = std::filesystem;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;
using tests::support::runtimes::Containerd;
using tests::support::runtimes::Dockerd;

// A dockerd of the test's own on its own containerd, one busybox container with a cgroup
// parent (as the kubelet gives one), nodeprobe's host view with Docker's data root in place,
// and a fake Kubernetes API that lists the container in a pod of this node.
class DockerAdapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves the pointers null; SetUp then skips each test before its body can use them.
    if (geteuid() != 0) return;
    dir_ = new tests::support::TempDir();
    const std::string d = dir_->path();
    containerd_ = new Containerd(d + "/cd");
    fs::create_directories(containerd_->dir());
    ASSERT_TRUE(containerd_->Start().ok());
    fs::create_directories(d + "/dk");
    // dockerd is given containerd's socket, so containerd has to be running first.
    dockerd_ = new Dockerd(d + "/dk", containerd_->socket());
    ASSERT_TRUE(dockerd_->Start().ok()) << tests::support::Slurp(d + "/dk/dockerd.log");
    ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(d + "/rootfs").ok());
    const std::string tag = "qx-it-busybox:" + std::to_string(getpid());
    ASSERT_TRUE(dockerd_->Import(d + "/rootfs", tag).ok());
    // The cgroup tree belongs to the machine, not to the temporary directory, so the process id
    // keeps runs at the same time apart.
    parent_ = "/qx-it-" + std::to_string(getpid());
    // The container must still be running when the last test reads its cgroup files; the sleep
    // gives the suite ten minutes.
    auto id = dockerd_->Run("--cgroup-parent=" + parent_, {tag, "/bin/sleep", "600"});
    ASSERT_TRUE(id.ok()) << id.error().Text();
    id_ = *id;
    fs::create_directories(d + "/host/var/lib");
    // Links, so that a path under the prefix reaches the live files of the kernel and of this
    // dockerd.
    fs::create_directory_symlink("/proc", d + "/host/proc");
    fs::create_directory_symlink("/sys", d + "/host/sys");
    fs::create_directory_symlink(dockerd_->data_root(), d + "/host/var/lib/docker");
    // These variables are set before GetConfig runs, so the settings are read with them in place.
    setenv("QUORIX_CONFIG_HOME", d.c_str(), 1);
    setenv("host_path_prefix", (d + "/host").c_str(), 1);
    setenv("NODE_NAME", "node-dk", 1);
    (void)config::GetConfig();
    config::ProcessConfigStore().SetRuntime({true, false, false, "docker"});
    // Sends the adapter's clients to the daemons started here and not to any that the machine runs
    // itself.
    client::SetSocketsForTest(containerd_->socket(), dockerd_->socket());
    pki_ = new TestPki();
    api_ = new FakeApiServer(*pki_);
    nlohmann::json pod = FakeApiServer::MakePod("default", "dk", {}, "");
    pod["spec"]["nodeName"] = "node-dk";
    // The container has not been restarted, so Docker's own count is 0. A 5 in an answer can only
    // come from this pod status.
    pod["status"]["containerStatuses"] = {
        {{"name", "main"}, {"containerID", "docker://" + id_}, {"restartCount", 5}}};
    api_->Put("pods", pod);
    auto kube = tests::support::runtimes::KubeClientFor(*api_, *pki_);
    ASSERT_TRUE(kube);
    client::SetKubernetesClientForTest(kube);
  }

  // Goes in reverse order of use: the client before the API server it talks to, dockerd before the
  // containerd it runs on, and the directory last because the daemons' files are in it. Deleting
  // the null pointers of a run without root does nothing.
  static void TearDownTestSuite() {
    client::SetKubernetesClientForTest(nullptr);
    delete api_;
    delete pki_;
    delete dockerd_;
    delete containerd_;
    delete dir_;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run dockerd, containerd and runc";
  }

  static inline tests::support::TempDir* dir_ = nullptr;
  static inline Containerd* containerd_ = nullptr;
  static inline Dockerd* dockerd_ = nullptr;
  static inline TestPki* pki_ = nullptr;
  static inline FakeApiServer* api_ = nullptr;
  static inline std::string id_;
  static inline std::string parent_;
};

TEST_F(DockerAdapter, InspectIsTheDaemonsOwnObject) {
  auto text = GetContainerInspect(id_);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_FALSE(text->ends_with("\n"));
  auto mine = nlohmann::json::parse(*text);
  // The command line prints an array with one object, hence the index. Parsed values are compared
  // because the two texts differ in layout.
  auto theirs = nlohmann::json::parse(*dockerd_->Docker({"inspect", id_}))[0];
  EXPECT_EQ(mine, theirs);
  EXPECT_THAT(GetContainerInspect("nope").error().Text(),
              ::testing::HasSubstr("Error response from daemon: No such container: nope"));
}

TEST_F(DockerAdapter, StatsFromTheRecordsMatchTheCgroupFiles) {
  // GetContainerStats would cover a failed file read with the Engine's answer, so the file route
  // first runs by itself, where its error shows.
  base::Status records = GetContainerParams(dir_->path() + "/host", id_,
                                            [&](const ContainerParams& p) -> base::Status {
                                              // The parent has no ".slice", so the path is the
                                              // plain join of parent and id.
                                              EXPECT_EQ(p.cgroups_path, parent_ + "/" + id_);
                                              auto st = ReadCgroupStats(dir_->path() + "/host", p);
                                              if (!st.ok()) return st.error();
                                              return base::Ok();
                                            });
  ASSERT_TRUE(records.ok()) << "the records route must serve: " << records.error().Text();
  auto text = GetContainerStats(id_);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  auto j = nlohmann::json::parse(*text);
  EXPECT_EQ(j["id"], id_);
  EXPECT_EQ(j["restart_count"], 5);
  EXPECT_TRUE(j["name"].get<std::string>().starts_with("/"));
  const std::string memory = "/sys/fs/cgroup/memory" + parent_ + "/" + id_;
  // Memory use moves between the two reads, so they may differ by up to 4 MiB.
  EXPECT_NEAR(j["memory_stats"]["usage"].get<double>(),
              static_cast<double>(
                  tests::support::runtimes::ReadNumberFile(memory + "/memory.usage_in_bytes")),
              4 << 20);
  auto cli = dockerd_->Docker({"stats", "--no-stream", "--format", "{{.MemUsage}}", id_});
  ASSERT_TRUE(cli.ok()) << cli.error().Text();
  EXPECT_THAT(*cli, ::testing::HasSubstr("B")) << "docker stats answers for the same container";
}

TEST_F(DockerAdapter, StatsFallBackToTheEngineWhenTheRecordsAreUnreadable) {
  // Without Docker's records the parameters come from the inspect; without the cgroup files
  // (the host view's /sys emptied) the Engine's own statistics answer.
  const std::string records = dockerd_->data_root() + "/containers/" + id_ + "/hostconfig.json";
  const std::string sys = dir_->path() + "/host/sys";
  // hostconfig.json is read first, so hiding it alone is enough to fail the records route.
  fs::rename(records, records + ".hidden");
  // This is the link in the host view; renaming it leaves the machine's /sys alone. The empty
  // directory put in its place makes the cgroup files missing.
  fs::rename(sys, sys + ".off");
  fs::create_directory(sys);
  auto text = GetContainerStats(id_);
  // The view is restored before the first ASSERT, which would leave the function at once and hand
  // the broken view to later tests. A plain remove is enough because the directory is empty.
  fs::remove(sys);
  fs::rename(sys + ".off", sys);
  fs::rename(records + ".hidden", records);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  auto j = nlohmann::json::parse(*text);
  EXPECT_TRUE(j.contains("memory_stats"));
  EXPECT_EQ(j["restart_count"], 5);
  EXPECT_TRUE(j.contains("network_stats"));
  // The exact spacing is that of SpliceStats, which shows that the answer came by the Engine
  // route.
  EXPECT_THAT(*text, ::testing::HasSubstr(", \"restart_count\" : 5 }"));
}

TEST_F(DockerAdapter, ExecuteCommandReturnsLargeOutputWhole) {
  std::vector<std::string> lines;
  auto s = ExecuteCommand(id_,
                          {"/bin/sh", "-c",
                           "i=0; while [ $i -lt 20000 ]; do echo "
                           "line-$i-................................................; "
                           "i=$((i+1)); done; printf tail"},
                          [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(s.ok()) << s.error().Text();
  ASSERT_EQ(lines.size(), 20001u);
  EXPECT_EQ(lines[19999], "line-19999-................................................");
  EXPECT_EQ(lines.back(), "tail") << "a last line without a line end is delivered";
  EXPECT_THAT(ExecuteCommand("nope", {"true"}, [](std::string_view) {}).error().Text(),
              ::testing::HasSubstr("No such container"));
}

TEST_F(DockerAdapter, ExecuteCommandRefusesOutputPastSixteenMebibytes) {
  constexpr size_t kLimit = 16u << 20;
  // The limit is inclusive: 16777216 bytes pass and 16777217 fail.
  struct Case {
    size_t bytes;
    bool ok;
  } cases[] = {{kLimit, true}, {kLimit + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    size_t lines = 0;
    size_t bytes = 0;
    // Lines of 16 bytes with their line ends.
    auto s = ExecuteCommand(
        id_,
        {"/bin/sh", "-c",
         "/bin/busybox yes 0123456789abcde | /bin/busybox head -c " + std::to_string(c.bytes)},
        [&](std::string_view l) {
          ++lines;
          // The callback gets lines without their ends, so one byte is added back for each.
          // 16777216 bytes divide evenly into 1048576 lines of 16, so the last line has its end
          // too and the sum is exact.
          bytes += l.size() + 1;
        });
    if (c.ok) {
      ASSERT_TRUE(s.ok()) << s.error().Text();
      EXPECT_EQ(lines, kLimit / 16);
      EXPECT_EQ(bytes, kLimit);
    } else {
      ASSERT_FALSE(s.ok()) << "cut output reported as whole";
      EXPECT_EQ(s.error().Text(), "command output exceeds 16777216 bytes");
      // Refused output must not reach the callback even in part, or a caller could take the lines
      // it got for the whole.
      EXPECT_EQ(lines, 0u);
    }
  }
}

}  // namespace
}  // namespace nodeprobe::docker
