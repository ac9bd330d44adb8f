/*
 * Checks the frame code over AF_UNIX stream pairs: the exact bytes written, frames read back to
 * back, refused lengths, a body cut short and a body larger than the first read chunk. Each
 * reading test writes at one end and reads at the other. Small frames fit in the socket buffer, so
 * one thread can do both in turn; the large body gets a writer thread.
 */
#include "node/agent/io/agent_frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace agent::io {
namespace {

using namespace std::chrono_literals;

std::pair<std::unique_ptr<Conn>, std::unique_ptr<Conn>> StreamPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {std::make_unique<Conn>(fds[0]), std::make_unique<Conn>(fds[1])};
}

TEST(AgentFrame, EncodesMagicLengthAndBody) {
  EXPECT_EQ(EncodeAgentFrame(std::string("\x50\x00", 2)),
            std::string("\xCA\xFE\x00\x00\x00\x02\x50\x00", 8));
  EXPECT_EQ(EncodeAgentFrame(""), std::string("\xCA\xFE\x00\x00\x00\x00", 6));
}

TEST(AgentFrame, ReadsFramesBackToBackWhateverTheMagic) {
  auto [a, b] = StreamPair();
  std::string bytes = EncodeAgentFrame("") + std::string("\x12\x34\x00\x00\x00\x03xyz", 9) +
                      EncodeAgentFrame("next");
  ASSERT_TRUE(WriteAgentFrame(*b, "", 1s).ok());  // a zero-length frame carries no body
  NetWriteHelper w(*b);
  ASSERT_TRUE(w.WriteBytes(bytes, 1s).ok());

  NetReadHelper in(*a);
  // Two empty frames lead the stream, one from WriteAgentFrame and one from the start of `bytes`.
  // No body is read after them, so the next header follows directly.
  for (int i = 0; i < 2; ++i) {
    auto h = ReadAgentFrameHeader(in);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->magic, kAgentFrameMagic);
    EXPECT_EQ(h->length, 0);
  }
  auto h = ReadAgentFrameHeader(in);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->magic, 0x1234);
  EXPECT_EQ(ReadAgentFrameBody(*a, h->length).value(), "xyz");
  h = ReadAgentFrameHeader(in);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(ReadAgentFrameBody(*a, h->length).value(), "next");
}

TEST(AgentFrame, RefusesLengthsBeyondTheLimitBeforeReading) {
  auto [a, b] = StreamPair();
  ASSERT_TRUE(WriteAgentFrame(*b, "abc", 1s).ok());
  struct Case {
    int64_t length;
    // Each case lies one step outside its range: 20971521 against the default limit, -1 below
    // zero, and 1025 against a caller's 1024.
    int64_t limit;
  } cases[] = {{kMaxReadSize + 1, kMaxReadSize}, {-1, kMaxReadSize}, {1025, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto body = ReadAgentFrameBody(*a, c.length, c.limit);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().Text(), "ILLEGAL MEMORY SIZE REQUEST " + std::to_string(c.length));
  }
  // Nothing was consumed: the frame is still there.
  NetReadHelper in(*a);
  EXPECT_EQ(ReadAgentFrameHeader(in).value().length, 3);
}

TEST(AgentFrame, ShortBodyEndsWithTheReadError) {
  auto [a, b] = StreamPair();
  NetWriteHelper w(*b);
  // A 20 MiB claim followed by three bytes and the peer's close.
  ASSERT_TRUE(w.WriteBytes(std::string("\xCA\xFE\x01\x40\x00\x00"
                                       "abc",
                                       9),
                           1s)
                  .ok());
  // Destroying the Conn closes its descriptor, so the reader meets the end of the stream after
  // three bytes; with no read deadline set it would otherwise wait.
  b.reset();
  NetReadHelper in(*a);
  auto h = ReadAgentFrameHeader(in);
  ASSERT_TRUE(h.ok());
  // 0x01400000 is 20971520, exactly kMaxReadSize, so the length check passes and the error has to
  // come from the read itself.
  EXPECT_EQ(h->length, kMaxReadSize);
  auto body = ReadAgentFrameBody(*a, h->length);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().Text(), "EOF");
}

TEST(AgentFrame, LargeBodyArrivesWhole) {
  auto [a, b] = StreamPair();
  std::string big(300000, 'q');
  // 300000 bytes make ReadExactly's buffer grow through 65536, 131072 and 262144 to 300000; the
  // different last byte shows that the tail lands in its place.
  big[299999] = 'z';
  std::thread writer([&conn = *b, &big] { ASSERT_TRUE(WriteAgentFrame(conn, big, 5s).ok()); });
  NetReadHelper in(*a);
  auto h = ReadAgentFrameHeader(in);
  ASSERT_TRUE(h.ok());
  auto body = ReadAgentFrameBody(*a, h->length);
  writer.join();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, big);
}

}  // namespace
}  // namespace agent::io
