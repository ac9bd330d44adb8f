/*
 * Tests the df and ss line parsers, the JSON encoders, the two Serve functions and the pod exec
 * call beneath them. Parser tests use inline lines and captured outputs from testdata, the Serve
 * tests a FakeRuntime that records its calls, and the pod exec tests a fake API server. None of
 * them needs a real container runtime. Expected JSON is compared as exact text, which also pins
 * the key order, the omitted Driver and null for empty lists.
 */
#include "node/nodeprobe/handler/volumes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/kube/fake_api_server.h"

namespace nodeprobe::handler {
namespace {

using nlohmann::json;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

// A file that cannot be opened gives an empty string, so the test fails later, at its expected
// output, and not here.
std::string Testdata(const std::string& name) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/node/nodeprobe/handler/testdata/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a captured output as a terminal delivers them, each ending in "\r\n".
std::vector<std::string> TtyLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline removes the "\n" of the file, so the terminal's full ending is put back. A last line
  // without a newline is delivered too.
  for (std::string line; std::getline(in, line);) out.push_back(line + "\r\n");
  return out;
}

TEST(ParseDfLine, FollowsTheLineRules) {
  const VolumeInfo mounts = {{"/", {"/var/lib/docker/x", "/", "bind", "local"}}};
  // line counts in blocks of 1024 bytes, total and used in bytes. The values after entry matter
  // just for rows that yield an entry.
  struct Case {
    const char* line;
    bool entry;
    const char* mount;
    int64_t total;
    double percent;
    int64_t used;
  };
  // The first row turns 800 blocks into 819200 bytes, 25% of which is 204800. In the nfs row "-"
  // is no number, so the percentage and the used size become 0 while the total stays; in the
  // "weird" row the total itself reads as 0. The rejected rows cover device names, the heading,
  // the mount suffixes, a wrapped line of five fields and a blank line.
  const Case cases[] = {
      {"overlay 800 200 600 25% /\r\n", true, "/", 819200, 25, 204800},
      {"/dev/vda 1000 1 999 12.5% /data\n", true, "/data", 1024000, 12.5, 128000},
      {"nfs:/x 1000 - - - /mnt\n", true, "/mnt", 1024000, 0, 0},
      {"weird x 1 2 3% /odd", true, "/odd", 0, 3, 0},
      {"tmpfs 65536 0 65536 0% /dev\n", false, "", 0, 0, 0},
      {"shm 65536 0 65536 0% /x\n", false, "", 0, 0, 0},
      {"Filesystem 1K-blocks Used Available Use% Mounted on\n", false, "", 0, 0, 0},
      {"/dev/vda 1 1 1 1% /dev/shm\n", false, "", 0, 0, 0},
      {"overlay 1 1 1 1% /run/k8s.io/abc/merged\n", false, "", 0, 0, 0},
      {"/dev/vda 1 1 1 1% Mounted\n", false, "", 0, 0, 0},
      {"   10255636 2621440 7093524  27% /var/lib/app\n", false, "", 0, 0, 0},
      {"\r\n", false, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The rows share the same assertions, so a failure message needs the line to tell which row it
    // came from.
    SCOPED_TRACE(c.line);
    std::optional<VolumeUsage> u = ParseDfLine(c.line, mounts);
    ASSERT_EQ(u.has_value(), c.entry);
    // Reached without a value just for rows that are meant to be rejected, as the assertion above
    // ends the test on a mismatch.
    if (!u) continue;
    EXPECT_EQ(u->Mount, c.mount);
    EXPECT_EQ(u->Total, c.total);
    // Exact comparison works here because 25, 12.5, 3 and 0 have exact binary forms.
    EXPECT_EQ(u->UsedPercent, c.percent);
    EXPECT_EQ(u->Used, c.used);
    // mounts holds "/" alone, so this checks both a joined line and lines without a mount.
    EXPECT_EQ(u->Source, u->Mount == "/" ? "/var/lib/docker/x" : "");
  }
}

TEST(ParseDfLine, BusyboxOutputOfAContainer) {
  // The driver is empty on purpose: the mount is found, yet its JSON object must have no "Driver"
  // key.
  const VolumeInfo mounts = {{"/data", {"/srv/data", "/data", "bind", ""}}};
  std::vector<VolumeUsage> list;
  for (const std::string& line : TtyLines(Testdata("busybox_df.txt"))) {
    if (auto u = ParseDfLine(line, mounts)) list.push_back(*u);
  }
  auto json = EncodeVolumeUsages(list);
  ASSERT_TRUE(json.ok());
  // The total is 264212084 blocks times 1024. 46% of it is 124454460047.36, which is truncated to
  // the expected used size. "/" and "/etc/hosts" are not in mounts, so their Source and MountType
  // stay empty.
  EXPECT_EQ(*json,
            R"([{"Source":"","Mount":"/","MountType":"","Total":270553174016,"Used":124454460047,)"
            R"("UsedPercent":46},{"Source":"","Mount":"/etc/hosts","MountType":"",)"
            R"("Total":270553174016,"Used":124454460047,"UsedPercent":46},)"
            R"({"Source":"/srv/data","Mount":"/data","MountType":"bind","Total":270553174016,)"
            R"("Used":124454460047,"UsedPercent":46}])");
  EXPECT_EQ(*EncodeVolumeUsages({}), "null");
}

TEST(ApplySsLine, ListenersAndEstablishedLocalAddresses) {
  Netstat n;
  for (const std::string& line : TtyLines(Testdata("ss_at.txt"))) ApplySsLine(line, n);
  EXPECT_EQ(n.Listen, (std::vector<std::string>{"127.0.0.1:44955", "[::1]:42863"}));
  EXPECT_EQ(n.Outer, (std::vector<std::string>{"127.0.0.1:44955", "127.0.0.1:40408"}));
  EXPECT_EQ(*EncodeNetstat(n),
            R"({"Listen":["127.0.0.1:44955","[::1]:42863"],)"
            R"("Outer":["127.0.0.1:44955","127.0.0.1:40408"]})");
  EXPECT_EQ(*EncodeNetstat({}), R"({"Listen":null,"Outer":null})");
}

// Runtime calls that answer from fixed outputs and record what they were asked.
struct FakeRuntime {
  bool docker = false;
  bool containerd = false;
  // Holds mount queries and commands in call order; the socket tests are not recorded.
  std::vector<std::string> asked;
  RuntimeCalls Calls() {
    RuntimeCalls c;
    c.docker_enabled = [this] { return docker; };
    c.containerd_enabled = [this] { return containerd; };
    c.docker_mounts = [this](const std::string& id) -> base::Result<VolumeInfo> {
      asked.push_back("docker mounts " + id);
      return VolumeInfo{{"/", {"/var/lib/docker/v", "/", "volume", "local"}}};
    };
    c.containerd_mounts = [this](const std::string& id) -> base::Result<VolumeInfo> {
      asked.push_back("containerd mounts " + id);
      return VolumeInfo{};
    };
    c.crio_mounts = [this](const std::string& id) -> base::Result<VolumeInfo> {
      asked.push_back("crio mounts " + id);
      // Fails every time, which gives the tests a runtime error to follow into the response.
      return base::Error("open config.json: no such file or directory");
    };
    // Makes a command runner that differs from its sibling in its label alone, so the record shows
    // which exec path was taken. The returned lambda copies this and via, since run and its
    // argument are gone when it is called.
    auto run = [this](const char* via) {
      return [this, via](const std::string& id, const std::vector<std::string>& cmd,
                         const LineCallback& cb) -> base::Status {
        // Records just the program name, not its arguments.
        asked.push_back(std::string(via) + " " + id + " " + cmd[0]);
        if (cmd[0] == "df") cb("overlay 800 200 600 25% /\r\n");
        if (cmd[0] == "ss") cb("LISTEN 0 128 0.0.0.0:8080 0.0.0.0:*\r\n");
        return base::Ok();
      };
    };
    c.docker_exec = run("docker exec");
    c.pod_exec = run("pod exec");
    return c;
  }
};

TEST(ServeContainerVolumes, RuntimeChoiceAndAnswers) {
  FakeRuntime rt;
  platform::http::Response res;
  // With collection switched off the request must end before a runtime is asked, hence the empty
  // record.
  ServeContainerVolumes(rt.Calls(), false, "abc", res);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, "CollectVolumeDetailEnabled=false");
  EXPECT_TRUE(rt.asked.empty());

  // With both runtimes enabled Docker's mounts are used and containerd is not asked, while df
  // still goes through pod exec.
  rt.docker = rt.containerd = true;
  // A fresh response keeps values of the previous answer from satisfying the next checks.
  res = {};
  ServeContainerVolumes(rt.Calls(), true, "abc", res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("content-type"), "application/json");
  EXPECT_EQ(res.body, R"([{"Source":"/var/lib/docker/v","Driver":"local","Mount":"/",)"
                      R"("MountType":"volume","Total":819200,"Used":204800,"UsedPercent":25}])");
  EXPECT_EQ(rt.asked, (std::vector<std::string>{"docker mounts abc", "pod exec abc df"}));

  // With neither runtime enabled the CRI-O source is asked, and its error text becomes the body.
  rt.docker = rt.containerd = false;
  res = {};
  ServeContainerVolumes(rt.Calls(), true, "abc", res);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "open config.json: no such file or directory");

  res = {};
  // The body is not the CRI-O error of the previous request, which shows that the id is checked
  // before the mounts are fetched.
  ServeContainerVolumes(rt.Calls(), true, "..", res);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "container not found");
}

TEST(ServeContainerNetstat, DockerExecPodExecOrNothing) {
  FakeRuntime rt;
  platform::http::Response res;
  // Without an enabled runtime the route still answers 200, with null lists and no command run.
  ServeContainerNetstat(rt.Calls(), "abc", res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"Listen":null,"Outer":null})");
  EXPECT_TRUE(rt.asked.empty());

  rt.containerd = true;
  res = {};
  ServeContainerNetstat(rt.Calls(), "abc", res);
  EXPECT_EQ(res.body, R"({"Listen":["0.0.0.0:8080"],"Outer":null})");
  // containerd stays enabled, so this checks that Docker comes first.
  rt.docker = true;
  res = {};
  ServeContainerNetstat(rt.Calls(), "abc", res);
  // The record covers both requests, as rt is not reset between them.
  EXPECT_EQ(rt.asked, (std::vector<std::string>{"pod exec abc ss", "docker exec abc ss"}));

  RuntimeCalls no_docker_client = rt.Calls();
  // Docker stays enabled, so the missing client has to be reported and not replaced by pod exec.
  no_docker_client.docker_exec = nullptr;
  res = {};
  ServeContainerNetstat(no_docker_client, "abc", res);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "the Docker client is not available");
}

// Runs ExecuteCommandEx against a fake API server that holds one pod on node n1 with two
// containers. The client gets the server's address, the test CA and the token the server requires.
class PodExecFrontEndTest : public ::testing::Test {
 protected:
  PodExecFrontEndTest() : api_(pki_) {
    api_.RequireToken("sa");
    json pod = FakeApiServer::MakePod("mon", "web-1", {}, "10.1.0.5");
    pod["spec"] = {{"nodeName", "n1"}};
    // The ids carry a runtime prefix, and the second has a further "//" part; the tests look both
    // containers up by the bare "abc" and "def".
    pod["status"]["containerStatuses"] = {
        {{"name", "app"}, {"containerID", "containerd://abc"}},
        {{"name", "side"}, {"containerID", "docker://def//extra"}}};
    api_.Put("pods", pod);
    platform::kube::Config c;
    c.host = api_.Url();
    c.ca_data = pki_.ca_pem();
    c.bearer_token = "sa";
    config_ = c;
    client_ = std::move(platform::kube::Client::Create(c).value());
  }
  // Appends to lines without clearing them, so a test that calls it twice clears them in between.
  base::Status Run(const std::string& id, std::vector<std::string>& lines) {
    return ExecuteCommandEx(
        *client_, "n1", [this] { return base::Result<platform::kube::Config>(config_); }, id,
        {"ss", "-at"}, [&lines](const std::string& l) { lines.push_back(l); });
  }

  // Members are initialized in declaration order and api_ is built from pki_, so pki_ has to stay
  // first.
  TestPki pki_;
  FakeApiServer api_;
  platform::kube::Config config_;
  std::unique_ptr<platform::kube::Client> client_;
};

TEST_F(PodExecFrontEndTest, PassesCompleteLinesOfBothChannels) {
  FakeApiServer::ExecScript script;
  // Channel 1 is standard output and 2 is standard error. The "b" has no newline, so it is not
  // passed on, and it must not be joined with the "e1" of the other channel.
  script.output = {{1, "a\nb"}, {2, "e1\n"}};
  api_.SetExecScript(script);
  std::vector<std::string> lines;
  ASSERT_TRUE(Run("abc", lines).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "e1\n"}));
  lines.clear();
  ASSERT_TRUE(Run("def", lines).ok());
  // Asserted, not expected, because the checks below index both targets.
  ASSERT_EQ(api_.ExecTargets().size(), 2u);
  // Namespace, pod and container name are found from the container id alone, and each argument
  // becomes a command parameter of its own.
  EXPECT_EQ(api_.ExecTargets()[0],
            "/api/v1/namespaces/mon/pods/web-1/exec?container=app&stdin=0&stdout=1&stderr=1"
            "&tty=1&command=ss&command=-at");
  EXPECT_NE(api_.ExecTargets()[1].find("container=side&"), std::string::npos);
}

TEST_F(PodExecFrontEndTest, UnknownContainerAndFailedCommand) {
  std::vector<std::string> lines;
  base::Status s = Run("zzz", lines);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "container not found");
  // An unknown id has to fail before an exec request is sent.
  EXPECT_TRUE(api_.ExecTargets().empty());

  FakeApiServer::ExecScript script;
  script.output = {{1, "partial\n"}};
  script.status = FakeApiServer::ExecExitCode(1);
  api_.SetExecScript(script);
  s = Run("abc", lines);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "command terminated with exit code 1");
  // The script does send a complete line, but output of a command that exits with an error must
  // not reach the callback.
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace nodeprobe::handler
