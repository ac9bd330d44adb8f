/*
 * Tests the log sink without a cluster, a real clock or its background tasks. Each test reports a
 * container, calls StartPass itself in place of the starter, and lets the reader thread run
 * against a Script that plays the follow stream. The script records each request, so a test can
 * wait for a reader to open its stream and then for it to finish before looking at the queued
 * packs. Time moves only when a test changes now_.
 */
#include "node/agent/logsink/log_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/pack/log_sink_pack.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::logsink {
namespace {

using namespace std::chrono_literals;
using common::pack::LogSinkPack;

// A scripted follow stream: each call hands the lines of its script, then ends or fails, or
// blocks until stopped.
struct Script {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<std::vector<std::string>> streams;
  std::vector<FollowRequest> requests;
  bool fail = false;

  // The request is recorded before the outcome is chosen, so WaitForRequests also counts calls
  // that fail or block.
  base::Status Follow(const FollowRequest& req, const LineHandler& on_line, std::stop_token stop) {
    std::vector<std::string> lines;
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      cv.notify_all();
      if (fail) return base::Error("pods \"p\" not found");
      if (streams.empty()) {
        // The wait must be able to release the mutex that the lock_guard already holds, so a
        // unique_lock adopts it. The predicate is never true, so only the stop token ends the
        // wait. Then release() gives up ownership without unlocking; otherwise both locks would
        // unlock the mutex.
        std::unique_lock wait(mu, std::adopt_lock);
        cv.wait(wait, stop, [] { return false; });
        wait.release();
        return base::Ok();
      }
      // The script is taken out under the lock but played after it is released, so the sink's
      // handler never runs with mu held.
      lines = std::move(streams.front());
      streams.pop_front();
    }
    for (const std::string& l : lines) {
      if (!on_line(l)) break;
    }
    return base::Ok();
  }
  bool WaitForRequests(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return requests.size() >= n; });
  }
};

class LogSinkTest : public testing::Test {
 protected:
  LogSink::Deps MakeDeps() {
    return {
        .follow = [this](const FollowRequest& r, const LineHandler& h,
                         std::stop_token s) { return script_.Follow(r, h, s); },
        .enabled = [this] { return enabled_.load(); },
        .now_ms = [] { return int64_t{42}; },
        .clock = [this] { return now_; },
        .send = [](const common::pack::Pack&) { return true; },
    };
  }
  // The packs queued for the batcher, in order.
  std::vector<std::unique_ptr<LogSinkPack>> Drain(LogSink& sink) {
    std::vector<std::unique_ptr<LogSinkPack>> out;
    // A zero wait makes Pop return at once, and a null pack ends the loop.
    while (auto p = sink.buffer().Pop(0ms, {})) {
      out.emplace_back(static_cast<LogSinkPack*>(p.release()));
    }
    return out;
  }
  void WaitIdle(LogSink& sink) {
    // Gives up silently after about 2.5 s (500 times 5 ms), so the checks that follow have to
    // notice a reader that is still running.
    for (int i = 0; i < 500 && sink.Followed() > 0; ++i) std::this_thread::sleep_for(5ms);
  }

  Script script_;
  std::atomic<bool> enabled_{true};
  // Starts an hour past the epoch, so the default time points of a new entry, such as retry_at,
  // already lie in the past.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + 1h;
};

TEST_F(LogSinkTest, LineIsARunningByteCount) {
  script_.streams.push_back(
      {"2024-05-01T10:00:01Z 12345", "2024-05-01T10:00:02Z ", "2024-05-01T10:00:03Z 1234567"});
  LogSink sink({}, MakeDeps());
  sink.SetIdentity({.pcode = 7, .oid = 8, .onode_name = "n"});
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPass();
  ASSERT_TRUE(script_.WaitForRequests(1));
  WaitIdle(sink);
  auto packs = Drain(sink);
  // The line with an empty content gives no pack. The expected counts fit a count that begins at 1
  // and grows by the length of each content: 1 + 5 = 6, then 6 + 7 = 13.
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0]->GetLine(), 6);
  EXPECT_EQ(packs[0]->GetContent(), "12345");
  EXPECT_EQ(packs[1]->GetLine(), 13);
  EXPECT_EQ(packs[1]->GetPCODE(), 7);
  EXPECT_EQ(packs[1]->Tags().GetString("pod"), "pod");
  EXPECT_EQ(script_.requests[0].since_time, "");
}

TEST_F(LogSinkTest, EndedStreamResumesFromItsLastLine) {
  script_.streams.push_back({"2024-05-01T10:00:01Z a", "2024-05-01T10:00:02Z b"});
  script_.streams.push_back({"2024-05-01T10:00:02Z b", "2024-05-01T10:00:03Z c"});
  LogSink sink({}, MakeDeps());
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPass();
  ASSERT_TRUE(script_.WaitForRequests(1));
  WaitIdle(sink);
  // The clock has not moved: a stream that gave lines and ended well is resumed by the next pass
  // without a retry wait.
  sink.StartPass();
  ASSERT_TRUE(script_.WaitForRequests(2));
  WaitIdle(sink);
  auto packs = Drain(sink);
  // The second stream repeats line b, because it resumes at the time of that line; the repeat is
  // dropped, leaving a, b and c.
  ASSERT_EQ(packs.size(), 3u);
  EXPECT_EQ(packs[2]->GetContent(), "c");
  EXPECT_EQ(packs[2]->GetLine(), 4);  // the count goes on across the break
  EXPECT_EQ(script_.requests[1].since_time, "2024-05-01T10:00:02Z");
  EXPECT_EQ(script_.requests[1].container, "app");
}

TEST_F(LogSinkTest, NothingFollowedWhileDisabled) {
  enabled_ = false;
  LogSink sink({}, MakeDeps());
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPass();
  EXPECT_EQ(sink.Followed(), 0u);
  // The container was recorded while the sink was disabled, so one pass after enabling follows it
  // without a new report.
  enabled_ = true;
  sink.StartPass();
  EXPECT_TRUE(script_.WaitForRequests(1));
}

TEST_F(LogSinkTest, ContainerNoLongerReportedStopsItsStream) {
  // With no streams scripted, Follow blocks until its stop token is set, so the reader ends only
  // when the sink stops it.
  LogSink sink({.stale_after = 30s}, MakeDeps());
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPass();
  ASSERT_TRUE(script_.WaitForRequests(1));
  EXPECT_EQ(sink.Followed(), 1u);
  now_ += 31s;
  sink.StartPass();
  WaitIdle(sink);
  EXPECT_EQ(sink.Followed(), 0u);
  // A further pass must not start the stale container again, so the request count stays at 1.
  sink.StartPass();
  EXPECT_EQ(script_.requests.size(), 1u);
  // Reported again: followed again.
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPass();
  EXPECT_TRUE(script_.WaitForRequests(2));
}

TEST_F(LogSinkTest, FailedOpenIsLoggedAndTriedAgain) {
  tests::support::CapturedLines lines;
  script_.fail = true;
  LogSink sink({}, MakeDeps());
  sink.OnContainerDetected("c1", "ns-x", "pod-x", "app");
  sink.StartPass();
  ASSERT_TRUE(script_.WaitForRequests(1));
  WaitIdle(sink);
  // Exactly the default retry_first, which is enough for the first retry to be due.
  now_ += 10s;
  sink.StartPass();
  ASSERT_TRUE(script_.WaitForRequests(2));
  WaitIdle(sink);
  EXPECT_NE(lines.Text().find("LogSink podns: ns-x"), std::string::npos);
  EXPECT_NE(lines.Text().find("LogSink podname: pod-x"), std::string::npos);
  EXPECT_NE(lines.Text().find("LogSink pods \"p\" not found"), std::string::npos);
}

}  // namespace
}  // namespace agent::logsink
