/*
 * Checks the text sender end to end: records go in through the producer calls, and the packs are
 * decoded from the frames a fake collector received. Env completes the key exchange and builds a
 * sender whose task is not started, so the tests decide when a flush happens by calling Pass and
 * how old a channel is by moving a clock by hand. Only the last test starts a real task.
 */
#include "node/agent/text/text_sender.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/io/data_input_x.h"
#include "common/pack/pack_io.h"
#include "node/agent/session/session_env_test.h"

namespace agent::text {
namespace {

using common::pack::TextPack;
using common::pack::TextRec;
using session::testing::FakeCollector;
using session::testing::SessionEnv;
using namespace std::chrono_literals;

// The eight bytes from `at` must lie inside the buffer, since subspan does not check its range.
int64_t ReadLong(const common::io::Bytes& b, size_t at) {
  common::io::DataInputX in(std::span<const uint8_t>(b).subspan(at, 8));
  return in.ReadLong();
}

struct Env {
  SessionEnv session;
  std::chrono::steady_clock::time_point mono{};
  std::unique_ptr<TextSender> sender;

  Env() {
    EXPECT_TRUE(session.session.InitSecureSession());
    TextSender::Options o;
    // Reads the member through this, so moving mono forward ages the channels at once; an Env must
    // stay where it was built.
    o.mono_now = [this] { return mono; };
    o.now = [] { return int64_t{1734567890123}; };
    o.pcode = [] { return session::testing::kPcode; };
    o.oid = [] { return session::testing::kOid; };
    sender = std::make_unique<TextSender>(session.session, std::move(o));
  }

  // Returns every frame received so far, which may be more than n, so callers check the size
  // themselves.
  std::vector<FakeCollector::Frame> Frames(size_t n) {
    EXPECT_TRUE(session.collector.WaitForFrames(n, 5s));
    return session.collector.Frames();
  }
};

std::unique_ptr<TextPack> Decode(const FakeCollector::Frame& f) {
  auto p = common::pack::ToPack(f.body);
  auto* t = dynamic_cast<TextPack*>(p.get());
  if (t == nullptr) return nullptr;
  // Ownership moves only after the cast succeeded; a pack of another type is still freed by p, and
  // the caller gets null.
  p.release();
  return std::unique_ptr<TextPack>(t);
}

TEST(TextSender, OwnAndOnewayPacksInFirstUseOrder) {
  Env env;
  env.sender->Pass();  // nothing queued: nothing sent
  env.sender->SendHashText(kDivAgentName, session::testing::kOid, "node-1");
  env.sender->SendHashText(kDivNodeName, 7, "worker-3");
  env.sender->SendHashTextOneway(900, 11, kDivInterface, 5, "eth0");
  env.sender->SendHashTextOneway(800, 22, kDivMountOption, 6, "rw");
  // The same project again, with a new key: the channel is reused and takes the new key.
  env.sender->SendHashTextOneway(900, 33, kDivInterface, 8, "eth1");
  // A channel keeps the place of its first use, so the second record for 900 does not move it
  // behind 800.
  EXPECT_EQ(env.sender->Projects(), (std::vector<int64_t>{900, 800}));
  env.sender->Pass();

  // Three frames are one for the own project and one each for 900 and 800; the empty first pass
  // added none.
  auto frames = env.Frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Code1(), 0x01);
  auto own = Decode(frames[0]);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetPCODE(), session::testing::kPcode);
  EXPECT_EQ(own->GetOID(), session::testing::kOid);
  EXPECT_EQ(own->GetTime(), 1734567890123);
  EXPECT_EQ(own->Records(), (std::vector<TextRec>{{13, session::testing::kOid, "node-1"},
                                                  {63, 7, "worker-3"}}));

  struct Want {
    int64_t pcode, key;
    // Project 900 expects key 33 for both records, although eth0 was queued with key 11.
    std::vector<TextRec> recs;
  } want[] = {{900, 33, {{24, 5, "eth0"}, {24, 8, "eth1"}}}, {800, 22, {{33, 6, "rw"}}}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const FakeCollector::Frame& f = frames[i + 1];
    EXPECT_EQ(f.Code1(), 0x0A);
    // The project code takes header bytes 2 to 9 and the key hash follows at 2 + 8 = 10.
    EXPECT_EQ(ReadLong(f.header, 2), want[i].pcode);
    EXPECT_EQ(ReadLong(f.header, 10), want[i].key);
    auto p = Decode(f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetPCODE(), want[i].pcode);
    EXPECT_EQ(p->GetOID(), 0);
    EXPECT_EQ(p->Records(), want[i].recs);
  }
  // The queues were emptied by the pass before, so this one must leave the frame count at 3.
  env.sender->Pass();
  EXPECT_EQ(env.session.collector.Frames().size(), 3u);
  EXPECT_NE(env.session.log.Text().find("SendHashTextOneway step -2.2 len: 2"), std::string::npos);
}

TEST(TextSender, FullQueueHoldsTheProducerUntilTheFlush) {
  Env env;
  for (size_t i = 0; i < kQueueRoom; ++i) {
    env.sender->SendHashText(21, static_cast<int32_t>(i), "d");
  }
  std::atomic<bool> done{false};
  std::thread producer([&] {
    env.sender->SendHashText(22, -1, "last");
    done = true;
  });
  // Gives the producer time to reach the full queue. If it is slower than that, the checks still
  // hold, so the sleep cannot cause a false failure.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(env.sender->OwnQueued(), kQueueRoom);
  // The producer can push only after this pass has taken all 5120 records, so its record cannot
  // slip into the first pack. The join makes sure that it is queued before the second pass.
  env.sender->Pass();
  producer.join();
  env.sender->Pass();
  auto frames = env.Frames(2);
  ASSERT_EQ(frames.size(), 2u);
  auto first = Decode(frames[0]);
  auto second = Decode(frames[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Records().size(), kQueueRoom);
  // Hashes were given as 0 to 5119 in queue order, so the last one in the pack is 5119.
  EXPECT_EQ(first->Records().back().Hash, static_cast<int32_t>(kQueueRoom - 1));
  EXPECT_EQ(second->Records(), (std::vector<TextRec>{{22, -1, "last"}}));
}

TEST(TextSender, UnusedProjectQueueIsDroppedAfterTenMinutes) {
  Env env;
  env.sender->SendHashTextOneway(900, 1, 24, 5, "eth0");
  env.sender->SendHashTextOneway(800, 1, 24, 5, "eth0");
  env.mono += std::chrono::minutes(9);
  env.sender->SendHashTextOneway(800, 1, 24, 5, "eth0");
  env.sender->Pass();
  EXPECT_EQ(env.sender->Projects(), (std::vector<int64_t>{900, 800}));
  // At minute ten, 900 has been unused for ten minutes and reaches the limit, while 800 was used
  // at minute nine and is only one minute idle.
  env.mono += std::chrono::minutes(1);
  env.sender->Pass();
  EXPECT_EQ(env.sender->Projects(), (std::vector<int64_t>{800}));
  // A dropped project comes back as a new channel at the end of the list, hence 800 before 900.
  env.sender->SendHashTextOneway(900, 1, 24, 5, "eth0");
  EXPECT_EQ(env.sender->Projects(), (std::vector<int64_t>{800, 900}));
}

TEST(TextSender, TaskFlushesOnItsPeriod) {
  Env env;
  TextSender::Options o;
  o.period = 10ms;
  o.now = [] { return int64_t{1}; };
  o.pcode = [] { return session::testing::kPcode; };
  o.oid = [] { return session::testing::kOid; };
  // Declared after env, so it is destroyed first and its task has stopped before the session goes
  // away.
  TextSender sender(env.session.session, std::move(o));
  sender.Start();
  sender.SendHashText(60, 1, "abc");
  // Waiting for the first frame keeps the two records out of one pack; the second frame then shows
  // that the task repeats.
  ASSERT_TRUE(env.session.collector.WaitForFrames(1, 5s));
  sender.SendHashText(60, 2, "def");
  ASSERT_TRUE(env.session.collector.WaitForFrames(2, 5s));
}

}  // namespace
}  // namespace agent::text
