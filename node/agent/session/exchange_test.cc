#include <gtest/gtest.h>

#include "common/io/test_hex.h"
#include "common/pack/text_pack.h"
#include "node/agent/session/frames.h"
#include "node/agent/session/session_env_test.h"

namespace agent::session {
namespace {

using common::io::FromHex;
using common::io::ToHex;
using namespace testing;

// The enciphered payload Text "HELLO", Text "node-1", int 10.0.0.1 under key 00..0F.
constexpr char kSealedPayload[] =
    "01 70 4C 52 81 11 C9 51 F2 AA 24 4E 56 4B 34 7D "
    "E3 7C D3 63 DD 7C 87 A0 9A FF 0E 3E 60 E0 9C 82";

TEST(SessionExchange, KeyRequestBytesAndAnswerForEachCypherLevel) {
  const std::string head = "00 00 00 00 00 00 04 D2 13 F2 1C 5F ";
  struct Case {
    int32_t level;
    std::string frame;
  } cases[] = {
      {128, "01 FF " + head + "00 00 00 00 00 00 00 20 " + kSealedPayload},
      {256, "01 FD " + head + "01 20 00 00 00 00 00 20 " + kSealedPayload},
      {0, "01 FD " + head + "00 00 00 00 00 00 00 11 " +
              "05 48 45 4C 4C 4F 06 6E 6F 64 65 2D 31 0A 00 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    SessionEnv env(EnvParams().Level(c.level));
    ASSERT_TRUE(env.session.InitSecureSession());
    auto reqs = env.collector.KeyRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(ToHex(reqs[0].raw), ToHex(FromHex(c.frame)));
    EXPECT_TRUE(reqs[0].greeting_ok);
    EXPECT_EQ(env.keys.TRANSFER_KEY(), 0x11223344);
    EXPECT_EQ(env.keys.HIDE_KEY(), 0x55667788);
    EXPECT_EQ(env.master.PUBLIC_IP(), 0x0A000001);
    EXPECT_EQ(Count(env.log.Text(), "keyReset Resp len: " + std::to_string(c.level > 0 ? 32 : 29)),
              1u);
  }
}

TEST(SessionExchange, AnswerSplitIntoOneByteReceivesSucceeds) {
  SessionEnv env(EnvParams().Answer(FakeCollector::Answer::kOneByteWrites));
  ASSERT_TRUE(env.session.InitSecureSession());
  EXPECT_EQ(env.keys.TRANSFER_KEY(), 0x11223344);
}

TEST(SessionExchange, RefusedAnswerFailsAndNextConnectionRetries) {
  struct Case {
    FakeCollector::Answer answer;
    std::string line;
  } cases[] = {
      {FakeCollector::Answer::kLength1025, ""},
      {FakeCollector::Answer::kWrongPcode, "key reset 3  1235 1234 0 0"},
      {FakeCollector::Answer::kNever, "key reset read  0  err: i/o timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    SessionEnv env(EnvParams().Answer(c.answer).ExchangeLimit(300ms));
    EXPECT_FALSE(env.session.InitSecureSession());
    std::string text = env.log.Text();
    if (!c.line.empty()) {
      EXPECT_EQ(Count(text, c.line), 1u) << text;
    }
    EXPECT_EQ(Count(text, "ERROR key reset response len(data): 0  err: <nil>"), 1u) << text;
    EXPECT_EQ(env.keys.TRANSFER_KEY(), 0);
    EXPECT_EQ(env.keys.Cypher(), nullptr);

    // The failed exchange closed the connection; the reconnect task's next one tries again.
    env.collector.SetAnswer(FakeCollector::Answer::kNormal);
    ASSERT_TRUE(env.session.WaitForEstablished(20s));
    EXPECT_EQ(env.collector.KeyRequests().size(), 2u);
    EXPECT_EQ(env.keys.TRANSFER_KEY(), 0x11223344);
  }
}

TEST(SessionExchange, RefusedKeyIsRetriedOncePerPeriodWithItsLinesFolded) {
  // Another key of the same project: the collector cannot read the greeting and closes.
  constexpr char kOtherKey[] = "x416i200g40o4-xa1g7104gk2oc-xq3gf20000000";
  SessionEnv env(EnvParams().License(kOtherKey).Period(250ms));
  EXPECT_FALSE(env.session.InitSecureSession());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(env.collector.WaitForConnections(4, 5s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Three more dials, each a period after the one before it.
  EXPECT_GE(elapsed, 3 * 250ms - 50ms);
  EXPECT_FALSE(env.session.Established());
  std::string text = env.log.Text();
  EXPECT_EQ(Count(text, "ERROR key reset response len(data): 0  err: <nil>"), 1u) << text;
  // The start's own dial, then the reconnect task's first; its later ones are folded.
  EXPECT_EQ(Count(text, "Connected 127.0.0.1:"), 2u) << text;
}

TEST(SessionExchange, CollectorDownAtStartExchangesOnFirstConnection) {
  // The first attempt takes the second host, where nothing listens.
  SessionEnv env(EnvParams().Hosts({"127.0.0.1", "127.0.0.2"}));
  EXPECT_FALSE(env.session.InitSecureSession());
  EXPECT_EQ(env.collector.KeyRequests().size(), 0u);
  ASSERT_TRUE(env.session.WaitForEstablished(20s));
  EXPECT_EQ(env.collector.KeyRequests().size(), 1u);
  // The request went first on the connection, before any frame C could.
  EXPECT_TRUE(env.session.Send(common::pack::TextPack()));
  ASSERT_TRUE(env.collector.WaitForFrames(1, 2s));
  EXPECT_EQ(env.collector.Frames()[0].header[17], 0x44);  // the transfer key's last byte
}

TEST(SessionFrames, LevelWordTable) {
  struct Case {
    int32_t level, word;
  } cases[] = {{0, 0}, {128, 0}, {256, 0x01200000}, {64, 0x01080000}, {2048, 0x01000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(LevelWord(c.level), c.word);
  }
}

}  // namespace
}  // namespace agent::session
