/*
 * Checks the helpers and Conn over loopback TCP: number decoding, partial and refused reads, end
 * of stream, size bounds, deadlines and closing from another thread. TcpPair returns the dialing
 * end first and the accepted end second. Tests use a second thread where both ends must make
 * progress together or where a blocked call has to be woken.
 */
#include "node/agent/io/net_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace agent::io {
namespace {

using namespace std::chrono_literals;

// A connected pair of TCP sockets over 127.0.0.1.
std::pair<std::unique_ptr<Conn>, std::unique_ptr<Conn>> TcpPair() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof(addr);
  // The port was left at 0, so the system picked a free one at bind; this reads it back for Dial.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Dial can finish before accept is called, because the kernel completes the handshake for a
  // listening socket. One thread is therefore enough.
  auto client = Conn::Dial("127.0.0.1", ntohs(addr.sin_port), 2000ms);
  EXPECT_TRUE(client.ok());
  int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {std::move(client.value()), std::make_unique<Conn>(server)};
}

void Send(Conn& c, const std::string& bytes) {
  NetWriteHelper w(c);
  ASSERT_TRUE(w.WriteBytes(bytes, 2000ms).ok());
}

TEST(NetReadHelper, ReadsBigEndianNumbers) {
  auto [a, b] = TcpPair();
  // In order: a short 0xCAFE, an int 0xFFFFFFFE (-2), a long 0x100 (256) and the byte 0x80. The
  // explicit size 15 keeps the zero bytes in the string.
  Send(*b, std::string("\xCA\xFE\xFF\xFF\xFF\xFE\x00\x00\x00\x00\x00\x00\x01\x00\x80", 15));
  NetReadHelper r(*a);
  EXPECT_EQ(static_cast<uint16_t>(r.ReadShort().value()), 0xCAFE);
  EXPECT_EQ(r.ReadInt().value(), -2);
  EXPECT_EQ(r.ReadLong().value(), 256);
  EXPECT_EQ(r.ReadByte().value(), 0x80);
}

TEST(NetReadHelper, CollectsPartialReads) {
  auto [a, b] = TcpPair();
  std::thread writer([&conn = *b] {
    // One byte per write with pauses between them, so that the length and the body tend to arrive
    // in pieces and ReadBytes has to put them together.
    for (char c : std::string("\x00\x00\x00\x03xyz", 7)) {
      Send(conn, std::string(1, c));
      std::this_thread::sleep_for(5ms);
    }
  });
  NetReadHelper r(*a);
  auto got = r.ReadIntBytesLimit(10);
  writer.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "xyz");
}

TEST(NetReadHelper, EndOfStreamIsAnError) {
  auto [a, b] = TcpPair();
  Send(*b, "abc");
  // Close shuts the socket down after "abc" is queued, so the reader gets three of the four bytes
  // it needs and then the end of the stream.
  b->Close();
  NetReadHelper r(*a);
  auto got = r.ReadInt();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "EOF");
}

TEST(Conn, ReadExactlyGrowsOnlyWithWhatArrives) {
  auto [a, b] = TcpPair();
  Send(*b, "abc");
  b->Close();
  std::vector<uint8_t> out;
  // A stale count, to show that ReadExactly starts again from 0.
  size_t filled = 99;
  base::Status s = ReadExactly(*a, size_t{8} << 20, out, filled);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "EOF");
  EXPECT_EQ(filled, 3u);
  EXPECT_EQ(out.size(), kFirstReadChunk) << "no room beyond the first read for a short stream";
}

TEST(NetReadHelper, RefusedLengthLeavesTheBodyUnread) {
  auto [a, b] = TcpPair();
  // The length 0x80000000 is negative as an int. After it come a lone 7, the length 0x0B (11) and
  // two body bytes.
  Send(*b, std::string("\x80\x00\x00\x00\x07\x00\x00\x00\x0Bzz", 11));
  NetReadHelper r(*a);
  auto neg = r.ReadIntBytesLimit(10);
  ASSERT_FALSE(neg.ok());
  EXPECT_EQ(neg.error().Text(), "ReadIntBytesLimit max reached ");
  // The refusal consumed only the four length bytes, so the 7 is next.
  EXPECT_EQ(r.ReadByte().value(), 7);
  auto over = r.ReadIntBytesLimit(10);  // 11 > 10
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(r.ReadBytes(2).value(), "zz");
}

TEST(NetReadHelper, BoundsOneRead) {
  auto [a, b] = TcpPair();
  NetReadHelper r(*a);
  auto big = r.ReadBytes(kMaxReadSize + 1);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Text(), "ILLEGAL MEMORY SIZE REQUEST 20971521");
  EXPECT_FALSE(r.ReadBytes(-1).ok());
  // Nothing has been sent, so this would block if a read of zero bytes touched the connection.
  EXPECT_EQ(r.ReadBytes(0).value(), "");

  std::string payload(kMaxReadSize, 'q');
  // 20 MiB is not expected to fit in the socket buffers, so writing and reading have to overlap.
  std::thread writer([&conn = *b, &payload] { Send(conn, payload); });
  auto got = r.ReadBytes(kMaxReadSize);
  writer.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), payload.size());
}

TEST(NetWriteHelper, TimeoutClosesTheConnection) {
  auto [a, b] = TcpPair();
  NetWriteHelper w(*a);
  // Nobody reads at the other end, so the buffers fill and a write call then waits out its 200 ms.
  auto s = w.WriteBytes(std::string(64 << 20, 'x'), 200ms);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "i/o timeout");
  EXPECT_TRUE(a->IsClosed());
}

TEST(Conn, CloseWakesABlockedReader) {
  auto [a, b] = TcpPair();
  std::thread closer([&conn = *a] {
    // Gives the reader time to block first. Should Close win the race, Read still fails, since it
    // tests closed_ before receiving.
    std::this_thread::sleep_for(50ms);
    conn.Close();
  });
  uint8_t buf[4];
  auto got = a->Read(buf, sizeof(buf));
  closer.join();
  EXPECT_FALSE(got.ok());
}

TEST(Conn, ReadDeadlinePasses) {
  auto [a, b] = TcpPair();
  a->SetReadDeadline(Conn::Clock::now() + 50ms);
  uint8_t buf[4];
  auto got = a->Read(buf, sizeof(buf));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "i/o timeout");
}

}  // namespace
}  // namespace agent::io
