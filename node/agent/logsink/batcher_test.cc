/*
 * Checks when the batcher sends and when the queue refuses a pack. Each test runs Batcher::Run on
 * its own thread with a hand-set clock, while Sent decodes what was sent and lets the test wait
 * for a number of batches. Only the batcher's clock is faked: the wait for the next pack runs in
 * real time.
 */
#include "node/agent/logsink/batcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/pack/log_sink_pack.h"
#include "common/pack/pack_io.h"
#include "common/pack/zip_pack.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::logsink {
namespace {

using namespace std::chrono_literals;
using common::pack::ZipPack;

// The index serves as line number, content and time, so a batch can be checked by its line numbers
// alone.
std::unique_ptr<common::pack::Pack> Line(int i) {
  return CreateLogSink({.pcode = 5, .oid = 6}, {.id = "c"}, i, "line " + std::to_string(i), i);
}

// The batches sent, decoded from their wire form.
struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<int64_t>> batches;  // the Line of each pack
  bool Send(const common::pack::Pack& p) {
    auto back = common::pack::ToPack(common::pack::ToBytesPack(p));
    auto& zip = static_cast<ZipPack&>(*back);
    EXPECT_EQ(zip.GetStatus(), ZipPack::kGzip);
    EXPECT_EQ(zip.GetPCODE(), 5);
    zip.DecompressRecords(1 << 20);
    auto packs = zip.GetRecords();
    EXPECT_TRUE(packs.has_value());
    EXPECT_EQ(zip.GetRecountCount(), static_cast<int64_t>(packs->size()));
    std::vector<int64_t> lines;
    for (auto& q : *packs) lines.push_back(static_cast<common::pack::LogSinkPack&>(*q).GetLine());
    // Decoding is done before locking; the mutex covers only the list that the test thread reads.
    std::lock_guard lock(mu);
    batches.push_back(lines);
    cv.notify_all();
    return true;
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return batches.size() >= n; });
  }
};

TEST(Batcher, FirstPackAloneThenUpToSixty) {
  SendBuffer buffer;
  Sent sent;
  // The clock stays at 1000. Pack 1 sees 1000 - 0 > 300 and leaves alone, which sets last_send to
  // 1000; from then on the difference is 0, so only the count of 60 or a quiet 300 ms can send.
  std::atomic<int64_t> now{1000};
  Batcher batcher(buffer, {.wait = 300ms, .max_batch = 60},
                  {.now_ms = [&] { return now.load(); },
                   .identity = [] { return Identity{.pcode = 5, .oid = 6}; },
                   .send = [&](const common::pack::Pack& p) { return sent.Send(p); }});
  std::jthread task([&](std::stop_token stop) { batcher.Run(stop); });
  buffer.Push(Line(1));
  ASSERT_TRUE(sent.WaitFor(1));
  for (int i = 2; i <= 62; ++i) buffer.Push(Line(i));
  // 60 gather into the second batch; the last one goes after a quiet wait.
  ASSERT_TRUE(sent.WaitFor(3));
  // Declared after the task, so the lock is released before the jthread joins a batcher that may
  // need it in Send.
  std::lock_guard lock(sent.mu);
  ASSERT_EQ(sent.batches[0], std::vector<int64_t>{1});
  EXPECT_EQ(sent.batches[1].size(), 60u);
  EXPECT_EQ(sent.batches[1].front(), 2);
  EXPECT_EQ(sent.batches[2], std::vector<int64_t>{62});
}

TEST(Batcher, PackLaterThanTheWaitAfterASendGoesAtOnce) {
  SendBuffer buffer;
  Sent sent;
  constexpr int64_t kStart = 1'700'000'000'000;
  std::atomic<int64_t> now{kStart};
  Batcher batcher(buffer, {.wait = 10s, .max_batch = 60},
                  {.now_ms = [&] { return now.load(); },
                   .identity = [] { return Identity{.pcode = 5}; },
                   .send = [&](const common::pack::Pack& p) { return sent.Send(p); }});
  std::jthread task([&](std::stop_token stop) { batcher.Run(stop); });
  buffer.Push(Line(1));
  ASSERT_TRUE(sent.WaitFor(1));
  // Gives the batcher time to loop round and read kStart before the clock moves. Pack 2 is then
  // judged with a difference of 0 and held, while pack 3 sees 10001 > 10000 and takes pack 2
  // along.
  std::this_thread::sleep_for(50ms);
  // The clock is read before each wait: pack 2 still counts from the send, pack 3 does not.
  now = kStart + 10001;
  buffer.Push(Line(2));
  std::this_thread::sleep_for(50ms);
  buffer.Push(Line(3));
  // WaitFor gives up after 5 s, less than the 10 s wait, so a batch sent because of quiet could
  // not pass this check.
  ASSERT_TRUE(sent.WaitFor(2));
  std::lock_guard lock(sent.mu);
  EXPECT_EQ(sent.batches[1], (std::vector<int64_t>{2, 3}));
}

TEST(SendBuffer, DropsWhile1023WaitAndReportsOncePerPeriod) {
  tests::support::CapturedLines lines;
  SendBuffer buffer;
  // No batcher runs yet, so nothing drains the queue and the 1024th push is the first refused.
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(buffer.Push(Line(i)));
  EXPECT_FALSE(buffer.Push(Line(1023)));
  EXPECT_FALSE(buffer.Push(Line(1024)));
  EXPECT_EQ(buffer.Size(), 1023u);

  Sent sent;
  std::atomic<int64_t> now{1000};
  Batcher batcher(buffer, {.wait = 20ms, .max_batch = 60, .drop_report = 60s},
                  {.now_ms = [&] { return now.load(); },
                   .identity = [] { return Identity{.pcode = 5}; },
                   .send = [&](const common::pack::Pack& p) { return sent.Send(p); }});
  {
    std::jthread task([&](std::stop_token stop) { batcher.Run(stop); });
    // Drops are reported before the popped pack is handled, so the line is already logged when a
    // batch arrives. Leaving the scope then joins the task before the text is read.
    ASSERT_TRUE(sent.WaitFor(2));
  }
  EXPECT_NE(lines.Text().find("LogSink send buffer full, lines dropped: 2"), std::string::npos)
      << lines.Text();
}

}  // namespace
}  // namespace agent::logsink
