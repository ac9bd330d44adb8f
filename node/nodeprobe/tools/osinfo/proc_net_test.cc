/*
 * Runs PopulateNetworkStatus against a made-up host tree and against the machine the test runs on.
 * In the tree, symbolic links stand in for the descriptors of two processes, and the socket tables
 * are copied from test data. On the real machine, the test opens a listener and a connection of
 * its own and expects netlink and the text tables to report the same endpoints. The padded tables
 * check that reading does not stop after the first chunks.
 */
#include "node/nodeprobe/tools/osinfo/proc_net.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "node/nodeprobe/tools/osinfo/tcp_diag.h"
#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using testing::TempTree;

constexpr uint32_t kTenZeroZeroFive = 0x0A000005;
constexpr uint32_t kLoopback = 0x7F000001;

class ProcNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.CopyTestdata("net", "host/proc/net");
    tree_.Write("files/app.log", std::string(55, 'a'));
    tree_.Write("files/data.txt", "d");
    const char* targets[][2] = {
        {"0", "/dev/null"},
        {"1", "socket:[1001]"},
        {"2", "socket:[1002]"},  // a connection, not a listener
        {"3", nullptr},          // the log file
        {"4", "/var/log/not-on-this-host-osinfo-test.log"},
        {"5", "socket:[3000000000]"},
        {"6", "pipe:[77]"},
        {"7", nullptr},  // the text file
        {"8", "anon_inode:[eventfd]"},
        {"10", "socket:[2001]"},
        {"11", "/dev/shm/x.log"},
    };
    for (const auto& t : targets) {
      // A null target stands for a file in the temporary tree, whose path is known only at run
      // time.
      std::string target = t[1] != nullptr            ? t[1]
                           : std::string(t[0]) == "3" ? tree_.Path("files/app.log")
                                                      : tree_.Path("files/data.txt");
      // Most of these links dangle, which does no harm: the link text is what gets read, as with
      // the descriptor links of a real process.
      tree_.Symlink(target, std::string("host/proc/500/fd/") + t[0]);
    }
    tree_.Symlink("socket:[1005]", "host/proc/501/fd/0");
    // Not a link, so it must not count as an open descriptor.
    tree_.Write("host/proc/501/fd/regular", "not a link");
  }

  std::vector<ProcessPerfInfo> Run() {
    std::vector<ProcessPerfInfo> entries(3);
    entries[0].Pid = 500;
    entries[1].Pid = 501;
    entries[2].Pid = 502;  // vanished
    // The source is left at kAuto. The tree's proc directory is not a proc file system, so the
    // text tables are used and netlink is not asked.
    PopulateNetworkStatus(entries, tree_.Path("host"), {kTenZeroZeroFive, kLoopback});
    return entries;
  }

  TempTree tree_;
};

TEST_F(ProcNetTest, ListenersDescriptorsAndLogFilesOfEachProcess) {
  std::vector<ProcessPerfInfo> got = Run();
  // In descriptor name order: 1, 10, 5. The wildcard listener on 8080 counts the connections to
  // 10.0.0.5 and 127.0.0.1 but not to 10.0.0.6; the tcp6 "::" listener counts one to port 22.
  const std::vector<ProcNetPerf> want_net = {
      {0, 8080, 2}, {0, 22, 1}, {static_cast<int32_t>(kLoopback), 9000, 0}};
  EXPECT_EQ(got[0].Net, want_net);
  // Of the four ".log" and text files, data.txt has the wrong ending, the one in /var/log is not
  // expected to exist, and /dev/shm/x.log lies under /dev.
  ASSERT_EQ(got[0].File.size(), 1u);
  EXPECT_EQ(got[0].File[0].Name, tree_.Path("files/app.log"));
  EXPECT_EQ(got[0].File[0].Size, 55);
  EXPECT_EQ(got[0].OpenFileDescriptors, 11);

  // 192.168.1.10 and port 40000 read as signed numbers.
  EXPECT_EQ(got[1].Net, (std::vector<ProcNetPerf>{{-1062731510, -25536, 0}}));
  EXPECT_TRUE(got[1].File.empty());
  EXPECT_EQ(got[1].OpenFileDescriptors, 1);

  EXPECT_TRUE(got[2].Net.empty());
  EXPECT_TRUE(got[2].File.empty());
  EXPECT_EQ(got[2].OpenFileDescriptors, 0);
}

TEST_F(ProcNetTest, LargeTablesAreReadWhole) {
  std::ifstream in(TempTree::TestdataPath("net/tcp"));
  std::string table((std::istreambuf_iterator<char>(in)), {});
  const std::size_t header_end = table.find('\n');
  for (int64_t size : {int64_t{1'049'999}, int64_t{1'050'000}, int64_t{3'000'000}}) {
    SCOPED_TRACE(size);
    std::string padded = table;
    // The spaces lengthen the header line, so the number of lines stays the same but the sockets
    // move to the very end. At 3,000,000 bytes they lie beyond the first 45 chunks of 64 KiB, and
    // a reader that stopped early would miss them.
    padded.insert(header_end, static_cast<std::size_t>(size) - table.size(), ' ');
    ASSERT_EQ(static_cast<int64_t>(padded.size()), size);
    tree_.Write("host/proc/net/tcp", padded);
    std::vector<ProcessPerfInfo> got = Run();
    EXPECT_EQ(got[1].Net.size(), 1u);
  }
}

// A dual-stack listener on [::] and a loopback IPv4 connection to it, which the kernel lists as
// an IPv4-mapped IPv6 socket.
class OwnSockets {
 public:
  OwnSockets() {
    listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    // All zero means the wildcard address and port 0, for which the kernel picks a free port;
    // getsockname below reads it back.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t len = sizeof(any);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &len) != 0) {
      return;
    }
    port_ = ntohs(any.sin6_port);
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    // Succeeds before accept4 is called, because the kernel completes the handshake for a
    // listening socket on its own.
    if (::connect(client_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return;
    served_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~OwnSockets() {
    for (int fd : {listener_, client_, served_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // served_ is set by the last step, so it tells whether the whole setup worked.
  bool ok() const { return served_ >= 0; }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int client_ = -1;
  int served_ = -1;
  uint16_t port_ = 0;
};

std::vector<ProcNetPerf> OwnNet(SocketSource source) {
  std::vector<ProcessPerfInfo> entries(1);
  entries[0].Pid = ::getpid();
  PopulateNetworkStatus(entries, "/", LocalIPv4Addresses(), source);
  return entries[0].Net;
}

TEST(PopulateNetworkStatus, NetlinkAndTextTablesAgreeOnTheRealHost) {
  OwnSockets sockets;
  ASSERT_TRUE(sockets.ok());
  const std::vector<ProcNetPerf> text = OwnNet(SocketSource::kText);
  const std::vector<ProcNetPerf> netlink = OwnNet(SocketSource::kNetlink);
  if (netlink.empty() && DumpTcpSockets().ok() == false) {
    GTEST_SKIP() << "netlink socket diagnostics refused: " << DumpTcpSockets().error().Text();
  }
  // One connection, although both of its ends belong to this process: the accepted socket has the
  // listener's local port, while the client end has a port of its own and does not match.
  const ProcNetPerf want{0, static_cast<int16_t>(sockets.port()), 1};
  EXPECT_NE(std::find(text.begin(), text.end(), want), text.end());
  EXPECT_EQ(netlink, text);
  // Holds whichever source kAuto ends up with, as the two were just found equal.
  EXPECT_EQ(OwnNet(SocketSource::kAuto), text);
}

TEST(LocalIPv4Addresses, IncludesLoopback) {
  std::vector<uint32_t> got = LocalIPv4Addresses();
  EXPECT_NE(std::find(got.begin(), got.end(), kLoopback), got.end());
}

}  // namespace
}  // namespace nodeprobe::osinfo
