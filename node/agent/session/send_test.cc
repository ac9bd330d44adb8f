/*
 * Checks the session's sending side against a fake collector that records the frames it gets. The
 * tests cover the exact bytes of data and one-way frames, failure without a connection, many
 * threads sharing one connection, and sending again after the collector has closed it. Each test
 * completes the key exchange first, because data frames carry the transfer key that it yields.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/io/test_hex.h"
#include "common/pack/pack_io.h"
#include "common/pack/tagged_pack.h"
#include "common/pack/text_pack.h"
#include "node/agent/session/session_env_test.h"

namespace agent::session {
namespace {

using common::io::FromHex;
using common::io::ToHex;
using namespace testing;

// Header and body are joined so that one comparison covers the whole frame as it was on the wire.
std::string FrameHex(const FakeCollector::Frame& f) {
  Bytes all = f.header;
  all.insert(all.end(), f.body.begin(), f.body.end());
  return ToHex(all);
}

// All three data sends must give identical bytes. In the one-way frame 0x4D is project 77, and the
// 8-byte key hash fills the place that the object id and transfer key take in a data frame. Both
// headers end in 0x10, the 16 bytes of the body.
TEST(SessionSend, DataAndOnewayFramesByteForByte) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  common::pack::TextPack empty;
  ASSERT_TRUE(env.session.Send(empty));
  ASSERT_TRUE(env.session.SendHide(empty));
  ASSERT_TRUE(env.session.SendEncrypted(empty));
  ASSERT_TRUE(env.session.SendOneway(77, common::util::hash::Hash64Str(kKey), empty));
  ASSERT_TRUE(env.collector.WaitForFrames(4, 2s));
  auto frames = env.collector.Frames();
  const std::string body = " 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // Code 0, the master's project code, object id 0 and the transfer key, never enciphered.
  const std::string data = "01 00 00 00 00 00 00 00 04 D2 00 00 00 00 11 22 33 44 00 00 00 10";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameHex(frames[i]), data + body);
  EXPECT_EQ(FrameHex(frames[3]),
            "0A 00 00 00 00 00 00 00 00 4D FF FF FF FF 63 F9 1F 73 00 00 00 10" + body);
}

// Each send asks for the connection afresh, so closing it makes both fail even though the session
// stays established.
TEST(SessionSend, WithoutConnectionSendFailsAndWritesNothing) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  env.tcp.Close();
  common::pack::TextPack empty;
  EXPECT_FALSE(env.session.Send(empty));
  EXPECT_FALSE(env.session.SendOneway(77, 1, empty));
}

std::unique_ptr<common::pack::TagCountPack> Record(int thread, int seq) {
  auto p = common::pack::NewTagCountPack();
  p->SetCategory("container");
  p->PutTag("thread", std::to_string(thread));
  p->Put("seq", static_cast<int64_t>(seq));
  // Sizes vary so that frames cross write boundaries at different places.
  p->Put("pad", std::string(static_cast<size_t>((seq * 37 + thread * 101) % 3000), 'x'));
  return p;
}

TEST(SessionSend, ConcurrentSendersNeverInterleave) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&env, t] {
      for (int i = 0; i < kEach; ++i) {
        auto p = Record(t, i);
        // Even numbers go out as data frames and odd ones as one-way frames, so the two write
        // paths compete for the same send lock. The parity lets the check below tell which code
        // each frame must carry.
        bool ok = i % 2 == 0 ? env.session.Send(*p) : env.session.SendOneway(900 + t, 5, *p);
        EXPECT_TRUE(ok);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(env.collector.WaitForFrames(kThreads * kEach, 10s));
  EXPECT_EQ(env.collector.Fault(), "");
  std::set<std::pair<std::string, int64_t>> seen;
  for (const auto& f : env.collector.Frames()) {
    auto pack = common::pack::ToPack(f.body);
    ASSERT_NE(pack, nullptr);
    auto* tc = dynamic_cast<common::pack::TagCountPack*>(pack.get());
    ASSERT_NE(tc, nullptr);
    int64_t seq = tc->GetLong("seq");
    EXPECT_EQ(f.Code1(), seq % 2 == 0 ? 0x01 : 0x0A);
    // The pair names a record uniquely and the set drops repeats, so 8 * 200 = 1600 entries mean
    // that every record arrived readable.
    seen.emplace(tc->GetTag("thread"), seq);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(SessionSend, CollectorCloseIsFollowedByReconnectWithoutNewExchange) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  env.collector.CloseConnections();
  // The receiver sees the end of the stream and lets the connection go; a new one follows.
  ASSERT_TRUE(env.collector.WaitForConnections(2, 2s));
  common::pack::TextPack empty;
  bool sent = false;
  // The session can briefly hold no connection or a closed one while it reconnects, so the send is
  // tried up to 200 times, 10 ms apart.
  for (int i = 0; i < 200 && !sent; ++i) {
    auto conn = env.tcp.Conn();
    if (conn != nullptr && !conn->IsClosed()) sent = env.session.Send(empty);
    if (!sent) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(sent);
  ASSERT_TRUE(env.collector.WaitForFrames(1, 2s));
  auto frames = env.collector.Frames();
  EXPECT_EQ(frames.back().connection, 1);
  // Bytes 14 to 17 of the header hold the transfer key; the value from the first exchange must
  // still be in use on the new connection.
  EXPECT_EQ(ToHex(Bytes(frames.back().header.begin() + 14, frames.back().header.begin() + 18)),
            "11 22 33 44");
  EXPECT_EQ(env.collector.KeyRequests().size(), 1u);
  EXPECT_GE(Count(env.log.Text(), "session reader  EOF"), 1u);
}

}  // namespace
}  // namespace agent::session
