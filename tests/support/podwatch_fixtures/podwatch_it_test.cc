/*
 * Runs the real podwatch binary against the local fixtures and checks its key exchange, pod
 * listing, registration port, log forwarding and answer to a remote command. SetUp() isolates the
 * test and starts the fixtures, whose Environment() then feeds StartPodwatch(). The helpers that
 * inspect traffic keep no position: each call goes through the collector's frames again from the
 * first, so they can be polled until the wanted pack turns up.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/log_sink_pack.h"
#include "common/pack/pack_io.h"
#include "common/pack/param_pack.h"
#include "common/pack/zip_pack.h"
#include "common/value/map_value.h"
#include "common/value/scalar_values.h"
#include "tests/support/podwatch_fixtures/fixtures.h"
#include "tests/support/tempdir/temp_dir.h"

namespace tests::support::podwatch {
namespace {

using namespace std::chrono_literals;

// SetUp() mounts a tmpfs over this path, so the fixtures' token and certificate hide whatever the
// directory held.
constexpr char kAccountDir[] = "/var/run/secrets/kubernetes.io/serviceaccount";

// Polls `ok` every 100 ms until it holds or the limit passes.
template <typename F>
bool Eventually(F ok, std::chrono::seconds limit = 40s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    if (ok()) return true;
  }
  // One last check after the limit catches a condition that came true during the final sleep.
  return ok();
}

// The log lines that reached the collector inside ZipPacks.
std::vector<std::string> ForwardedLines(collector::FakeCollector& c) {
  std::vector<std::string> out;
  for (const auto& f : c.Frames()) {
    std::unique_ptr<common::pack::Pack> p;
    try {
      p = common::pack::ToPack(f.body);
    } catch (const std::exception&) {
      // A body that does not parse as a pack is passed over, so one such frame does not end the
      // search.
      continue;
    }
    if (p == nullptr || p->GetPackType() != common::pack::kZipPack) continue;
    auto& zip = static_cast<common::pack::ZipPack&>(*p);
    zip.DecompressRecords(1 << 20);
    auto records = zip.GetRecords();
    for (auto& r : *records) {
      // The cast holds as long as the zip packs carry only log records; the type check above
      // covers just the outer pack.
      out.push_back(static_cast<common::pack::LogSinkPack&>(*r).GetContent());
    }
  }
  return out;
}

// The ParamPack that answers request `id`, or null.
std::unique_ptr<common::pack::ParamPack> Reply(collector::FakeCollector& c, int64_t id) {
  for (const auto& f : c.Frames()) {
    std::unique_ptr<common::pack::Pack> p;
    try {
      p = common::pack::ToPack(f.body);
    } catch (const std::exception&) {
      continue;
    }
    if (p == nullptr || p->GetPackType() != common::pack::kParamPack) continue;
    // An answer carries the request's number as its response: the command sent with request 17 is
    // matched by response 17.
    if (static_cast<common::pack::ParamPack&>(*p).GetResponse() != id) continue;
    // Ownership moves from the base pointer to the typed one, and the type check above is what
    // makes the downcast valid.
    return std::unique_ptr<common::pack::ParamPack>(
        static_cast<common::pack::ParamPack*>(p.release()));
  }
  return nullptr;
}

// A registration on 127.0.0.1:6600; the reply's map, or null.
std::shared_ptr<common::value::MapValue> Register() {
  // There is one connection attempt and no retry, so podwatch has to be listening already; a
  // refused connection gives null.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(6600);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::shared_ptr<common::value::MapValue> reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    common::value::MapValue req;
    req.PutString("cmd", "regist");
    req.Put("kube.micro", std::make_shared<common::value::BoolValue>(true));
    common::io::DataOutputX body;
    common::value::WriteMapValue(body, req);
    common::io::DataOutputX frame;
    // The header is six bytes, a two-byte marker and a four-byte body length, and the map follows
    // it.
    frame.WriteUShort(0xCAFE).WriteInt(static_cast<int32_t>(body.Size()));
    frame.WriteBytes(body.ToByteArray());
    auto bytes = frame.ToBytes();
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::vector<uint8_t> in(4096);
    // MSG_WAITALL waits for all 4096 bytes, so a shorter reply is returned when the peer closes
    // the connection or the five-second receive timeout ends the wait.
    ssize_t n = ::recv(fd, in.data(), in.size(), MSG_WAITALL);
    // Six bytes or fewer hold no map; otherwise the header is skipped and the map is read from
    // offset 6.
    if (n > 6) {
      common::io::DataInputX r(std::span<const uint8_t>(in.data() + 6, n - 6));
      reply = common::value::ReadMapValue(r);
    }
  }
  ::close(fd);
  return reply;
}

// podwatch in a network and mount namespace of this test's own (its registration port is
// fixed), with the fixtures' service account mounted where the in-cluster client reads it.
class PodwatchRun : public testing::Test {
 protected:
  // The order matters: namespaces first, then the mount and the loopback interface, and the
  // fixtures last, because their sockets and threads must start out in the new network namespace.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
    ASSERT_EQ(::unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << std::strerror(errno);
    // Private propagation keeps the tmpfs mount below from spreading to the mount namespace the
    // test came from.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    std::filesystem::create_directories(kAccountDir);
    ASSERT_EQ(::mount("podwatch-it", kAccountDir, "tmpfs", 0, nullptr), 0);
    // A new network namespace starts with its loopback interface down, and every peer here is
    // reached over 127.0.0.1.
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    fixtures_ = std::make_unique<Fixtures>(kAccountDir);
  }
  void TearDown() override {
    // pid_ is still -1 when the test was skipped or never forked, and kill() with -1 would signal
    // every process it is allowed to reach.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void StartPodwatch() {
    // This is the child's whole environment, as execve passes on nothing of the test's own
    // variables.
    std::vector<std::string> env = {"QUORIX_HOME=" + home_.path(), "PATH=/usr/bin:/bin"};
    std::istringstream lines(fixtures_->Environment());
    for (std::string l; std::getline(lines, l);) env.push_back(l);
    std::string log = home_.path() + "/podwatch.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::chdir(home_.path().c_str());
      std::vector<char*> envp;
      // The pointers refer into the strings of env, which must not change between here and execve.
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(QX_PODWATCH_BIN), nullptr};
      ::execve(QX_PODWATCH_BIN, argv, envp.data());
      ::_exit(127);
    }
    ASSERT_GT(pid_, 0);
  }

  TempDir home_;
  std::unique_ptr<Fixtures> fixtures_;
  pid_t pid_ = -1;
};

TEST_F(PodwatchRun, WholeAgentTalksToEveryPeer) {
  StartPodwatch();
  collector::FakeCollector& c = fixtures_->collector();
  ASSERT_TRUE(c.WaitForKeyRequests(1, 20s)) << Slurp(home_.path() + "/podwatch.log");
  EXPECT_TRUE(Eventually([&] { return fixtures_->api().Requests("/api/v1/pods") > 0; }));
  auto reply = Register();
  ASSERT_NE(reply, nullptr) << Slurp(home_.path() + "/podwatch.log");
  EXPECT_EQ(reply->GetString("node.agent.ip"), "127.0.0.1");
  EXPECT_EQ(reply->GetLong("node.agent.port"), 6600);
  // The container's first forwarded line goes out at once in a gzip batch of its own (later
  // ones gather for up to 60 s).
  ASSERT_TRUE(Eventually([&] { return !ForwardedLines(c).empty(); }))
      << Slurp(home_.path() + "/podwatch.log") << fixtures_->Status();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ForwardedLines(c)[0].rfind("fixture line ", 0), 0u);
  // A remote command from the collector is answered on the session.
  common::pack::ParamPack command;
  command.SetId(4);
  command.SetRequest(17);
  ASSERT_TRUE(c.SendPack(2, command));
  std::unique_ptr<common::pack::ParamPack> answer;
  // The assignment inside the condition keeps the pack found by the successful poll for the checks
  // below.
  EXPECT_TRUE(Eventually([&] { return (answer = Reply(c, 17)) != nullptr; }));
  if (answer != nullptr) {
    // An answer fills in the response number and leaves its own request number at zero.
    EXPECT_EQ(answer->GetRequest(), 0);
    EXPECT_EQ(answer->GetPCODE(), kPcode);
    EXPECT_FALSE(answer->Table().ContainsKey("license"));
  }

  std::string log = Slurp(home_.path() + "/podwatch.log");
  EXPECT_NE(log.find("connect confbase step -3"), std::string::npos) << log;
  // The access key is passed in through the environment and must not show up in the log.
  EXPECT_EQ(log.find(kLicense), std::string::npos);
}

}  // namespace
}  // namespace tests::support::podwatch
