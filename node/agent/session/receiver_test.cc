/*
 * Drives the session's receiver through a fake collector: each test completes the key exchange,
 * sends frames and looks at what reaches the read observer, the log and the clock offset. Frames
 * on one connection are handled in order by one receiver task, so a valid pack sent behind the
 * frame under test shows that this frame has been dealt with. The request number tells the packs
 * apart.
 */
#include <gtest/gtest.h>

#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/param_pack.h"
#include "node/agent/session/session_env_test.h"

namespace agent::session {
namespace {

using namespace testing;

std::unique_ptr<common::pack::ParamPack> Command(int64_t request) {
  auto p = common::pack::NewParamPack();
  p->SetPCODE(kPcode);
  p->SetOID(kOid);
  p->SetId(4);
  p->SetRequest(request);
  return p;
}

// A null pointer or a pack of another type gives -1, which no test uses as a request number, so a
// timeout shows up as a plain mismatch.
int64_t RequestOf(const std::shared_ptr<common::pack::Pack>& p) {
  auto* pp = dynamic_cast<common::pack::ParamPack*>(p.get());
  return pp == nullptr ? -1 : pp->GetRequest();
}

// The offset carries over from case to case. 999 and -1000 lie within the tolerance and leave it
// at 0, 1001 sets it to 1001, 1500 more makes 2501, and 5000 back gives 2501 - 5000 = -2499.
TEST(SessionReceiver, TimeSyncMovesClockOnlyBeyondOneSecond) {
  constexpr int64_t kSystem = 1700000000000;
  SessionEnv env(EnvParams().SystemNow([] { return kSystem; }));
  ASSERT_TRUE(env.session.InitSecureSession());
  struct Case {
    int64_t ahead;
    int64_t delta_after;
  } cases[] = {{999, 0}, {-1000, 0}, {1001, 1001}, {1500, 2501}, {-5000, -2499}};
  int64_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ahead);
    // The clock with the offset so far is the reference.
    ASSERT_TRUE(env.collector.SendTimeSync(kSystem + agentlib::dateutil::Delta() + c.ahead));
    // A pack behind the sync shows that the sync has been handled.
    ASSERT_TRUE(env.collector.SendPack(2, *Command(++request)));
    ASSERT_EQ(RequestOf(env.received.Next()), request);
    EXPECT_EQ(agentlib::dateutil::Delta(), c.delta_after);
  }
}

TEST(SessionReceiver, ShortTimeSyncIsDroppedWithLogLine) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  // A time sync holds two 64-bit numbers, 16 bytes in all, so eight bytes are too few and the
  // offset must stay 0.
  Bytes eight(8, 0x7F);
  ASSERT_TRUE(env.collector.SendFrame(0xFE, kPcode, kOid, 0, eight));
  ASSERT_TRUE(env.collector.SendPack(2, *Command(1)));
  ASSERT_EQ(RequestOf(env.received.Next()), 1);
  EXPECT_EQ(agentlib::dateutil::Delta(), 0);
  EXPECT_EQ(Count(env.log.Text(), "time sync payload too short: 8"), 1u);
}

// Above level 0 only codes 1 and 2 under the current transfer key get through. At level 0 neither
// the code nor the key is looked at, so code 0 with key 7 is delivered.
TEST(SessionReceiver, PackProtectionDecidesDelivery) {
  struct Case {
    int32_t level;
    uint8_t code;
    bool right_key;
    bool delivered;
  } cases[] = {
      {128, 0, true, false}, {128, 3, true, false}, {128, 1, true, true},
      {128, 2, true, true},  {128, 2, false, false}, {0, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "/" << int(c.code) << "/" << c.right_key);
    SessionEnv env(EnvParams().Level(c.level));
    ASSERT_TRUE(env.session.InitSecureSession());
    auto pack = Command(9);
    Bytes body = common::pack::ToBytesPack(*pack);
    if (c.code == 1) {
      // XOR with a repeating four-byte mask is its own inverse, so the receiver restores the body
      // by applying the same mask again.
      for (size_t i = 0; i < body.size(); ++i) body[i] ^= Bytes{0x55, 0x66, 0x77, 0x88}[i % 4];
    } else if (c.code == 2) {
      body = tests::support::collector::EcbEncrypt(Seq(16, 0x20), body);
    }
    ASSERT_TRUE(env.collector.SendFrame(c.code, kPcode, kOid, c.right_key ? 0x11223344 : 7, body));
    // A plain frame that every level delivers marks the end.
    ASSERT_TRUE(env.collector.SendPack(c.level > 0 ? 1 : 0, *Command(10)));
    auto first = env.received.Next();
    ASSERT_NE(first, nullptr);
    // A dropped frame leaves the marker, request 10, as the first pack received; a delivered one
    // comes first with 9.
    EXPECT_EQ(RequestOf(first), c.delivered ? 9 : 10);
  }
}

// The frame is read to its end before its object id is compared, so the stream stays in step and
// the same connection delivers the next pack.
TEST(SessionReceiver, FrameOfAnotherObjectIsDroppedAndNextIsRead) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  Bytes body = tests::support::collector::EcbEncrypt(Seq(16, 0x20),
                                                     common::pack::ToBytesPack(*Command(1)));
  ASSERT_TRUE(env.collector.SendFrame(2, kPcode, kOid + 1, 0x11223344, body));
  ASSERT_TRUE(env.collector.SendPack(2, *Command(2)));
  EXPECT_EQ(RequestOf(env.received.Next()), 2);
  EXPECT_EQ(Count(env.log.Text(), "session reader  frame of another agent pcode=1234 oid=" +
                                      std::to_string(kOid + 1)),
            1u);
  EXPECT_EQ(env.collector.ClosedConnections(), 0u);
}

TEST(SessionReceiver, RefusedLengthEndsConnectionAndNewOneDelivers) {
  SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  common::io::DataOutputX bad;
  // Only the 22 header bytes are sent: two single bytes, an 8-byte project code and three 4-byte
  // numbers, the last being the length. The refusal must come from that length alone, without
  // waiting for a payload.
  bad.WriteByte(0).WriteByte(2).WriteLong(kPcode).WriteInt(kOid).WriteInt(0x11223344).WriteInt(
      8388609);
  ASSERT_TRUE(env.collector.SendRaw(bad.ToBytes()));
  ASSERT_TRUE(env.collector.WaitForConnections(2, 2s));
  EXPECT_EQ(Count(env.log.Text(), "session reader  ReadIntBytesLimit max reached"), 1u);
  std::shared_ptr<common::pack::Pack> got;
  // The receiver may still be pausing after the error, so the pack is sent again on each try.
  // Every copy carries request 3, so it does not matter which one arrives first.
  for (int i = 0; i < 100 && got == nullptr; ++i) {
    env.collector.SendPack(2, *Command(3));
    got = env.received.Next(50ms);
  }
  EXPECT_EQ(RequestOf(got), 3);
  // The keys outlive the connection: an established session makes no second exchange on the new
  // one.
  EXPECT_EQ(env.collector.KeyRequests().size(), 1u);
}

// At level 0 the damaged body goes to the pack reader as it is. The reader's exception is caught
// and logged, the connection is kept, and only the second pack reaches the observer.
TEST(SessionReceiver, UnreadablePackIsDroppedAndReceiverGoesOn) {
  SessionEnv env(EnvParams().Level(0));
  ASSERT_TRUE(env.session.InitSecureSession());
  Bytes body = common::pack::ToBytesPack(*Command(1));
  // The request and response numbers give way to a number that runs past the end.
  body.pop_back();
  body.pop_back();
  body.pop_back();
  body.push_back(0xFF);
  ASSERT_TRUE(env.collector.SendFrame(0, kPcode, kOid, 0, body));
  ASSERT_TRUE(env.collector.SendPack(0, *Command(2)));
  EXPECT_EQ(RequestOf(env.received.Next()), 2);
  EXPECT_EQ(env.received.Size(), 0u);
}

}  // namespace
}  // namespace agent::session
