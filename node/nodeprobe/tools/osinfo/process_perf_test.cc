/*
 * Checks the process list end to end, first against a fixture tree with a manual clock, then
 * against the real /proc with the test program itself as the watched process. The fixture tests
 * pin down when the call sleeps and which sample stays in the cache. The real-host test first sets
 * up a listener, a connection, open files and a busy thread, and then looks for each of them in
 * its own entry.
 */
#include "node/nodeprobe/tools/osinfo/process_perf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using testing::ManualClock;
using testing::RecordingLog;
using testing::TempTree;

constexpr int64_t kSecond = 1'000'000'000;

TEST(GetProcessPerfList, FirstCallComparesWithASampleOneSecondLater) {
  ManualClock clock(1'700'000'000 * kSecond);
  RateCache cache;
  RecordingLog log;
  ProcessFactsOptions options;
  options.host_prefix = TempTree::TestdataPath("host");
  options.targets = {"kubelet", "containerd"};
  options.debug = true;
  const SystemFacts system{100, 4096, 4096LL * 1'000'000};

  std::vector<ProcessPerfInfo> first =
      GetProcessPerfList(options, system, clock.clock(), cache, log);
  // The empty cache gives nothing to compare with, so the call has to wait once.
  EXPECT_EQ(clock.sleeps(), 1);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Pid, 100);
  EXPECT_EQ(first[0].Cpu, 0.0f);  // the fixture's ticks do not move
  EXPECT_EQ(first[1].Pid, 150);
  EXPECT_TRUE(log.Has("GPP", "Process performance info collected(newProcessInfoMap): 2 processes"));
  // This line is logged before the retry, hence 0 processes although the call returns two.
  EXPECT_TRUE(log.Has("GPPAAA", "Process performance info collected: 0 processes"));
  std::shared_ptr<const ProcessSample> stored = cache.LoadCache<ProcessSample>(kProcessSampleKey);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->at("100").Timestamp, 1'700'000'000);  // the later sample is not stored

  std::vector<ProcessPerfInfo> second =
      GetProcessPerfList(options, system, clock.clock(), cache, log);
  // The stored sample holds the same two processes, so the count stays at the 1 of the first call;
  // unchanged ticks give a share of 0 but do not drop an entry.
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_EQ(second.size(), 2u);
}

TEST(GetProcessPerfList, NoSampleWithoutUptime) {
  ManualClock clock(1'700'000'000 * kSecond);
  RateCache cache;
  RecordingLog log;
  TempTree tree;
  ProcessFactsOptions options;
  // The tree is left empty, so there is no proc/uptime to read.
  options.host_prefix = tree.root();
  options.targets = {"kubelet"};
  EXPECT_TRUE(
      GetProcessPerfList(options, SystemFacts::FromSysconf(), clock.clock(), cache, log).empty());
  EXPECT_EQ(clock.sleeps(), 0);
  // The call returns before saving, so a failed sample never reaches the cache.
  EXPECT_EQ(cache.LoadCache<ProcessSample>(kProcessSampleKey), nullptr);
}

// The kernel's name for this program, which is what targets are compared with; reading it here
// lets the test run under any binary name.
std::string OwnComm() {
  std::ifstream in("/proc/self/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

// Binds 127.0.0.1:0 and listens; returns the socket and stores the port.
int Listen(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 4) != 0) {
    return -1;
  }
  // Port 0 made the kernel choose a free port at bind, so the number has to be asked for
  // afterwards.
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
  return fd;
}

TEST(GetProcessPerfList, FindsTheTestProcessOnTheRealHost) {
  uint16_t port = 0;
  const int listener = Listen(&port);
  ASSERT_GE(listener, 0);
  const int client = Connect(port);
  ASSERT_GE(client, 0);
  // One thread can do both ends: the kernel completes the handshake from the listen backlog, so
  // Connect returns before this accept.
  const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(served, 0);
  TempTree tree;
  tree.Write("x.log", std::string(1234, 'l'));
  const int log_fd = ::open(tree.Path("x.log").c_str(), O_RDONLY | O_CLOEXEC);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log_fd, 0);
  ASSERT_GE(null_fd, 0);

  ProcessFactsOptions options;
  options.host_prefix = "/";
  options.targets = {OwnComm()};
  options.pss_enabled = true;
  options.pss_targets = {OwnComm()};
  options.collect_io = true;
  options.collect_fd = true;
  // Starting with an empty cache forces both samples into the one call below, with the replaced
  // sleep between them.
  RateCache cache;
  RecordingLog log;
  // Burn a little CPU during the interval so the share has something to measure.
  std::atomic<bool> stop{false};
  std::thread spin([&] {
    volatile uint64_t x = 0;
    while (!stop.load()) x = x + 1;
  });
  Clock clock = SystemClock();
  // A tenth of a second is about ten ticks per CPU at the usual 100 ticks a second, enough for the
  // busy thread to show.
  clock.sleep = [](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  std::vector<ProcessPerfInfo> list =
      GetProcessPerfList(options, SystemFacts::FromSysconf(), clock, cache, log);
  stop = true;
  spin.join();

  auto self = std::find_if(list.begin(), list.end(),
                           [](const ProcessPerfInfo& p) { return p.Pid == getpid(); });
  ASSERT_NE(self, list.end());
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(self->PPid, getppid());
  EXPECT_EQ(self->Cmd1, OwnComm());
  // Holds as long as the path or arguments the test is started with contain "osinfo".
  EXPECT_NE(self->Cmd2.find("osinfo"), std::string::npos);
  const passwd* pw = ::getpwuid(getuid());
  EXPECT_EQ(self->User, pw != nullptr ? pw->pw_name : "");
  EXPECT_FALSE(self->State.empty());
  EXPECT_GT(self->Cpu, 0.0f);
  // The divisor is the ticks of all CPUs together: one busy thread on a host with four CPUs gives
  // about 25.
  EXPECT_LE(self->Cpu, 100.0f);
  EXPECT_GT(self->MemoryBytes, 1 << 20);
  EXPECT_GT(self->MemoryPercent, 0.0f);
  EXPECT_GE(self->Thcount, 1);
  // A proportional set size is at most the resident size, which in turn lies within the virtual
  // size.
  EXPECT_GE(self->Vsz, static_cast<uint64_t>(self->MemoryBytes));
  EXPECT_LE(self->CreateTime, now);
  EXPECT_GT(self->CreateTime, now - 600);  // this test program started moments ago

  bool found = false;
  for (const ProcNetPerf& n : self->Net) {
    // 0x7f000001 is 127*2^24 + 1, that is 127.0.0.1. The port is cast back because values above
    // 32767 are stored as negative, 40000 as -25536.
    if (n.LocalIP == 0x7f000001 && static_cast<uint16_t>(n.LocalPort) == port) {
      found = true;
      // The accepted socket shares the listener's local endpoint and so counts as its connection.
      EXPECT_GE(n.Conn, 1);
    }
  }
  EXPECT_TRUE(found) << "listener on 127.0.0.1:" << port;
  // Only the files of the tree count: the runner may have sent standard output to a "*.log".
  std::vector<std::pair<std::string, int64_t>> own;
  for (const auto& f : self->File) {
    if (f.Name.rfind(tree.root() + "/", 0) == 0) own.emplace_back(f.Name, f.Size);
  }
  EXPECT_EQ(own, (std::vector<std::pair<std::string, int64_t>>{{tree.Path("x.log"), 1234}}));
  // With three standard descriptors, three sockets and two files there are eight, so the bound
  // tolerates one fewer.
  EXPECT_GE(self->OpenFileDescriptors, 7);  // stdio, the sockets, the files

  for (int fd : {listener, client, served, log_fd, null_fd}) ::close(fd);
}

}  // namespace
}  // namespace nodeprobe::osinfo
