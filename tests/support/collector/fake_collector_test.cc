#include "tests/support/collector/fake_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/io/data_output_x.h"

namespace tests::support::collector {
namespace {

using namespace std::chrono_literals;

int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One agent connection writing `frames` small data frames as fast as it can; the count of
// looks at which fewer frames were stored than counted.
size_t ShortReads(int frames) {
  FakeCollector collector(FakeCollector::Options{});
  std::thread agent([port = collector.port(), frames] {
    int fd = ConnectTo(port);
    for (int i = 0; fd >= 0 && i < frames; ++i) {
      common::io::DataOutputX out;
      out.WriteByte(0x01).WriteByte(0x00).WriteLong(1234).WriteInt(0).WriteInt(i).WriteInt(4);
      out.WriteInt(i);
      auto frame = out.ToBytes();
      if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(frame.size())) {
        break;
      }
    }
    if (fd >= 0) ::close(fd);
  });
  // Looks as often as it can, so that a count made before its frame was stored shows.
  size_t short_reads = 0;
  for (size_t seen = 0; seen < static_cast<size_t>(frames);) {
    if (!collector.WaitForFrames(seen + 1, 0ms) && !collector.WaitForFrames(seen + 1, 5s)) {
      ADD_FAILURE() << "frames missing after " << seen;
      break;
    }
    seen = collector.FrameCount();
    if (collector.Frames().size() < seen) ++short_reads;
  }
  agent.join();
  EXPECT_EQ(collector.Frames().size(), static_cast<size_t>(frames));
  return short_reads;
}

TEST(FakeCollector, AFrameCountedIsAFrameStored) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ShortReads(3000), 0u);
  }
}

}  // namespace
}  // namespace tests::support::collector
