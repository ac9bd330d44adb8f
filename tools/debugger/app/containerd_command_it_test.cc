/*
 * Runs both containerd commands against a real daemon and compares the captured lines with the
 * container's spec and cgroup files. The fixture starts the daemon with a sleeping container,
 * serves a pod naming it from the fake API server, and pins the line output to two captures. Each
 * test opens its own session on the daemon's socket and reads the file capture through Texts.
 * Expected texts contain double spaces where a label's own space meets the one Line puts between
 * parts.
 */
#include "tools/debugger/app/containerd_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/nodeprobe/pkg/client/clients.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/logcapture/captured_output.h"
#include "tests/support/pidns/pid_namespace.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/runtimes/kube_client.h"
#include "tests/support/tempdir/temp_dir.h"
#include "tools/debugger/app/output.h"

namespace diagtool::app {
namespace {

using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;
using tests::support::runtimes::Containerd;

// One busybox container in namespace "k8s.io" of a containerd of the test's own, in a pod of this
// node served by a fake Kubernetes API; the host's own cgroup files are read ("/" as the root).
class DiagtoolContainerd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body does not run, but TearDown does, so it must
    // work without a pin.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd";
    id_ = tests::support::pidns::UniqueId("dt-it");
    auto started = tests::support::runtimes::StartWithSleeper(dir_.path(), id_);
    ASSERT_TRUE(started.ok()) << started.error().Text();
    containerd_ = std::move(*started);
    api_ = std::make_unique<FakeApiServer>(pki_);
    nlohmann::json pod = FakeApiServer::MakePod("default", "busy", {}, "10.1.0.9");
    pod["spec"]["nodeName"] = "node-dt";
    // The outer braces hold two objects, so this becomes a JSON array. "x" has no scheme and names
    // no container, which gives each run of allContainerd one entry that fails.
    pod["status"]["containerStatuses"] = {
        {{"name", "main"}, {"containerID", "containerd://" + id_}},
        {{"name", "short"}, {"containerID", "x"}}};
    api_->Put("pods", pod);
    auto client = tests::support::runtimes::KubeClientFor(*api_, pki_);
    ASSERT_NE(client, nullptr);
    // AllContainerdCommand takes its client from GetKubernetesClient, so the fake one has to be in
    // place before the command runs.
    nodeprobe::client::SetKubernetesClientForTest(std::move(client));
    // Must equal the pod's nodeName above, since the command selects pods by it.
    setenv("NODE_NAME", "node-dt", 1);
    PinOutput(file_.out(), out_.out());
  }
  void TearDown() override { platform::format::LineWriter::Std().Unpin(); }

  std::vector<std::string> Texts() const {
    std::vector<std::string> lines;
    // Drops the 20 characters that precede the text passed to Line, so the tests compare that text
    // alone. A shorter line would make substr throw.
    for (const std::string& l : file_.Lines()) lines.push_back(l.substr(20));
    return lines;
  }

  // Members are destroyed in reverse order, so the daemon stops before its directory is deleted,
  // and the API server goes before the PKI it was made with.
  tests::support::TempDir dir_;
  TestPki pki_;
  std::unique_ptr<Containerd> containerd_;
  std::unique_ptr<FakeApiServer> api_;
  std::string id_;
  tests::support::CapturedOutput file_, out_;
};

TEST_F(DiagtoolContainerd, PrintsSpecExtensionsAndTaskStatus) {
  ContainerdSession session({containerd_->socket(), "/"});
  EXPECT_TRUE(ContainerdCommand(session, id_));
  const auto lines = Texts();
  // The lines are the separator, the heading, the spec, the extensions and the status, at indexes
  // 0 to 4.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Loading Container");
  auto spec = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(spec["process"]["args"], nlohmann::json({"/bin/sleep", "600"}));
  EXPECT_TRUE(nlohmann::json::parse(lines[3]).is_object());
  EXPECT_EQ(lines[4], " status.Status  running");

  // The same session is used again, so this also covers a lookup on the client that is already
  // connected.
  EXPECT_FALSE(ContainerdCommand(session, "nonExistingContainerId"));
  EXPECT_EQ(Texts().back(),
            "loading  nonExistingContainerId error : container nonExistingContainerId not found");
}

TEST_F(DiagtoolContainerd, AllContainersFiguresMatchTheCgroupFiles) {
  ContainerdSession session({containerd_->socket(), "/"});
  // The short id cannot be found; the real container still reads.
  EXPECT_FALSE(AllContainerdCommand(session));
  const auto lines = Texts();
  // The container's block is found by its header line; the cgroup path and the figures are the
  // next two lines.
  const auto at = std::find(lines.begin(), lines.end(),
                            "POD :  busy  Container: main  ID: " + id_);
  ASSERT_NE(at, lines.end());
  ASSERT_LT(at + 2, lines.end());
  // The sleeper was started without a cgroup option, and its path is the namespace followed by the
  // id.
  EXPECT_EQ(*(at + 1), "CgroupParent:  /k8s.io/" + id_);
  const std::string cpu = *(at + 2);
  // The label's own space and the separator are both cut off. stoll stops at the first character
  // after the digits, so the memory part of the line does no harm.
  const int64_t total = std::stoll(cpu.substr(std::string("Cpu Total Usage:  ").size()));
  // The file holds "user" and "system", each followed by a number; the two words are read into `k`
  // and dropped.
  const std::string acct = "/sys/fs/cgroup/cpuacct/k8s.io/" + id_ + "/cpuacct.stat";
  std::ifstream in(acct);
  std::string k;
  int64_t user = 0, system = 0;
  in >> k >> user >> k >> system;
  EXPECT_GE(total, 0);
  // The file is read after the command, so its sum includes whatever CPU time was used in between.
  EXPECT_LE(total, user + system + 5);  // the container is asleep: the figure barely moves
  EXPECT_NE(std::find(lines.begin(), lines.end(), "loading  x error : container x not found"),
            lines.end());
  // This cgroup figure counts page cache as well as resident memory, so it serves as the upper
  // bound for the resident figure.
  const int64_t rss_limit =
      std::stoll(tests::support::Slurp("/sys/fs/cgroup/memory/k8s.io/" + id_ + "/memory.usage_in_bytes"));
  const std::string mem = cpu.substr(cpu.find(" Memory Usage:") + std::string(" Memory Usage: ").size());
  EXPECT_GT(std::stoll(mem), 0);
  EXPECT_LE(std::stoll(mem), rss_limit);
}

// A stored spec without a Linux section, or one without a cgroups path, names no container
// cgroup: such a container is reported, not read from the controllers' roots (the whole host's
// figures), also when its task runs.
TEST_F(DiagtoolContainerd, ASpecWithoutCgroupsPathIsReportedAsFailed) {
  // `linux_section` starts with a comma when it is not empty, because it is put right after the
  // "root" member; an empty one leaves a spec that ends there.
  struct Case {
    std::string id;
    const char* linux_section;  // spliced into the spec
    bool run;
    std::string reason;
  } cases[] = {{id_ + "-bare", "", false, "runtime spec has no Linux section"},
               {id_ + "-nocg", R"(,"mounts":[{"destination":"/proc","type":"proc","source":"proc"}],)"
                R"("linux":{"namespaces":[{"type":"mount"},{"type":"pid"}]})", true,
                "runtime spec has no cgroups path"}};
  nlohmann::json statuses = nlohmann::json::array();
  for (const auto& c : cases) {
    const std::string spec = dir_.path() + "/" + c.id + ".json";
    std::ofstream(spec) << R"({"ociVersion":"1.0.2","process":{"args":["/bin/sleep","600"],"cwd":"/"},)"
                        << R"("root":{"path":")" << dir_.path() << R"(/rootfs"})" << c.linux_section
                        << "}";
    std::vector<std::string> args = {"-n", "k8s.io"};
    // `run -d` creates the container and starts its task, while `containers create` only stores
    // the container, so the first case has no task.
    if (c.run) {
      args.insert(args.end(), {"run", "-d", "--config", spec, c.id});
    } else {
      args.insert(args.end(), {"containers", "create", "--config", spec, c.id});
    }
    auto made = containerd_->Ctr(args);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    statuses.push_back({{"name", c.id}, {"containerID", "containerd://" + c.id}});
  }
  nlohmann::json pod = FakeApiServer::MakePod("default", "bare", {}, "10.1.0.10");
  pod["spec"]["nodeName"] = "node-dt";
  pod["status"]["containerStatuses"] = statuses;
  // The fixture's "busy" pod stays on the server, so the command goes through both pods.
  api_->Put("pods", pod);
  ContainerdSession session({containerd_->socket(), "/"});
  // The entry "x" of the "busy" pod alone would make this false, so the proof for the two cases is
  // in their lines, checked below.
  EXPECT_FALSE(AllContainerdCommand(session));
  // These were made through Ctr, so the fixture's daemon object does not know them and would not
  // remove them. It is done before the assertions, which may leave the test early.
  for (const auto& c : cases) containerd_->RemoveContainer("k8s.io", c.id);
  const auto lines = Texts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto at = std::find(lines.begin(), lines.end(),
                              "POD :  bare  Container: " + c.id + "  ID: " + c.id);
    ASSERT_NE(at, lines.end());
    ASSERT_LT(at + 1, lines.end());
    // The failure comes directly after the header line, so no cgroup path or figures were printed
    // for this container.
    EXPECT_EQ(*(at + 1), "getting spec " + c.id + " error : " + c.reason);
  }
}

}  // namespace
}  // namespace diagtool::app
