/*
 * Runs LogSink and FollowPodLog together against a fake Kubernetes API server. The first test uses
 * the whole path, from the starter through a reader and the batcher to the decoded packs, while
 * the stream is broken, paused and ended. The second never starts polling: it calls StartPass
 * itself, moves the steady clock by hand and takes packs straight from the send buffer, so minutes
 * of retry delay pass in moments.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/pack/log_sink_pack.h"
#include "common/pack/pack_io.h"
#include "common/pack/zip_pack.h"
#include "node/agent/logsink/log_sink.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/runtimes/kube_client.h"

namespace agent::logsink {
namespace {

using namespace std::chrono_literals;
using common::pack::LogSinkPack;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

// The log lines of every ZipPack sent, decoded from the wire form, in order.
class Received {
 public:
  // A pack that is not gzip or has no records is refused without being recorded, so it shows up in
  // the test as a WaitFor that times out.
  bool Send(const common::pack::Pack& p) {
    auto back = common::pack::ToPack(common::pack::ToBytesPack(p));
    auto& zip = static_cast<common::pack::ZipPack&>(*back);
    if (zip.GetStatus() != common::pack::ZipPack::kGzip) return false;
    zip.DecompressRecords(1 << 20);
    auto records = zip.GetRecords();
    if (!records.has_value()) return false;
    std::lock_guard lock(mu_);
    for (auto& r : *records) {
      auto& line = static_cast<common::pack::LogSinkPack&>(*r);
      contents_.push_back(line.GetContent());
      lines_.push_back(line.GetLine());
    }
    cv_.notify_all();
    return true;
  }
  // Counts lines rather than batches, because how lines are grouped depends on timing.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return contents_.size() >= n; });
  }
  std::vector<std::string> Contents() {
    std::lock_guard lock(mu_);
    return contents_;
  }
  std::vector<int64_t> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> contents_;
  std::vector<int64_t> lines_;
};

TEST(FollowPodLog, EveryLineArrivesOnceAcrossBreaksPausesAndEnds) {
  tests::support::CapturedLines log_lines;
  TestPki pki;
  FakeApiServer api(pki);
  platform::kube::Config c;
  c.host = api.Url();
  c.ca_data = pki.ca_pem();
  auto client = platform::kube::Client::Create(c);
  ASSERT_TRUE(client.ok()) << client.error().Text();
  // An empty log lets the stream open at once; a pod without one is answered 404, as the next test
  // uses.
  api.SetPodLog("ns", "pod", "app", "");

  Received got;
  // The 50 ms starter period reopens a broken stream quickly, and the 1 h limit keeps the
  // container from going stale. As now_ms never moves, lines gathered after a send leave when 100
  // ms pass without a pack.
  LogSink sink(
      {.starter_period = 50ms, .stale_after = 1h, .batcher = {.wait = 100ms}},
      {.follow = [&](const FollowRequest& req, const LineHandler& on_line,
                     std::stop_token stop) { return FollowPodLog(**client, req, on_line, stop); },
       .enabled = [] { return true; },
       .now_ms = [] { return int64_t{1'700'000'000'000}; },
       .send = [&](const common::pack::Pack& p) { return got.Send(p); }});
  // Detected before polling starts, so the first pass already finds the container.
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPolling();
  ASSERT_TRUE(api.WaitForLogStreams(1, 5s));

  api.AppendPodLog("ns", "pod", "app", "alpha");
  api.AppendPodLog("ns", "pod", "app", "beta");
  // Both lines must be through before the break, so that the cursor resumes from the stamp of
  // "beta".
  ASSERT_TRUE(got.WaitFor(2));
  // The stream breaks inside the next line; the resumed stream sends it whole.
  api.BreakPodLogStreams(10);
  api.AppendPodLog("ns", "pod", "app", "gamma");
  ASSERT_TRUE(got.WaitFor(3));
  api.PausePodLogs(true);
  api.AppendPodLog("ns", "pod", "app", "delta");
  // Longer than kMaxLineBytes (65536), so only its first 65536 bytes may arrive.
  api.AppendPodLog("ns", "pod", "app", std::string(70000, 'x'));
  api.PausePodLogs(false);
  ASSERT_TRUE(got.WaitFor(5));
  api.EndPodLogStreams();
  ASSERT_TRUE(api.WaitForLogStreams(1, 5s));
  api.AppendPodLog("ns", "pod", "app", "epsilon");
  ASSERT_TRUE(got.WaitFor(6));
  // Leaves time for a wrongly repeated line to arrive, so that the exact count of 6 below means
  // something.
  std::this_thread::sleep_for(200ms);

  auto contents = got.Contents();
  ASSERT_EQ(contents.size(), 6u);
  EXPECT_EQ(contents[0], "alpha");
  EXPECT_EQ(contents[1], "beta");
  EXPECT_EQ(contents[2], "gamma");
  EXPECT_EQ(contents[3], "delta");
  EXPECT_EQ(contents[4], std::string(kMaxLineBytes, 'x'));
  EXPECT_EQ(contents[5], "epsilon");
  // The numbers start at 1 and grow by the bytes forwarded: 1 + 5 for "alpha" is 6, then 4, 5 and
  // 5 more give 10, 15 and 20. The long line adds its cut length of 65536, not 70000, and
  // "epsilon" adds 7.
  EXPECT_EQ(got.Lines(), (std::vector<int64_t>{6, 10, 15, 20, 20 + 65536, 20 + 65536 + 7}));
  EXPECT_NE(log_lines.Text().find("LogSink podns: ns"), std::string::npos);
}

TEST(FollowPodLog, StreamThatCannotOpenBacksOffAndLogsOncePerChange) {
  tests::support::CapturedLines log_lines(tests::support::CaptureOptions{.date_prefix = false});
  TestPki pki;
  FakeApiServer api(pki);
  auto client = tests::support::runtimes::KubeClientFor(api, pki);
  ASSERT_TRUE(client);
  const std::string path = "/api/v1/namespaces/ns/pods/pod/log";

  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point() +
                                                         1h};
  const auto start = now.load();
  LogSink sink(
      {.stale_after = 1h},
      {.follow = [&](const FollowRequest& req, const LineHandler& on_line,
                     std::stop_token stop) { return FollowPodLog(*client, req, on_line, stop); },
       .enabled = [] { return true; },
       .now_ms = [] { return int64_t{1'700'000'000'000}; },
       .clock = [&] { return now.load(); },
       .send = [](const common::pack::Pack&) { return true; }});
  // The next line queued for the batcher, which is not running.
  const auto next_line = [&] {
    // With no batcher running, the test is the queue's only consumer. The default stop token never
    // fires, so Pop ends with a pack or after 5 s.
    auto p = sink.buffer().Pop(5s, {});
    return p == nullptr ? std::string("(none)") : static_cast<LogSinkPack&>(*p).GetContent();
  };
  // One starter pass every 10 s; `second` is the pass's time from the start.
  const auto pass = [&](int second) {
    now = start + std::chrono::seconds(second);
    sink.StartPass();
    // The reader fails on its own thread. Waiting up to 2.5 s for it to finish makes sure that the
    // next pass finds the entry idle and its retry time set.
    for (int i = 0; i < 500 && sink.Followed() > 0; ++i) std::this_thread::sleep_for(5ms);
  };
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  // The pod has no log yet: every open is answered 404. Tries double their distance up to five
  // minutes.
  std::vector<int> tried;
  for (int second = 0; second <= 900; second += 10) {
    const int before = api.Requests(path);
    pass(second);
    // Refreshes the seen time, so that the entry, and with it the failure count, is not forgotten
    // during the 900 s.
    sink.OnContainerDetected("c1", "ns", "pod", "app");
    if (api.Requests(path) > before) tried.push_back(second);
  }
  // The gaps are 10, 20, 40, 80 and 160 s, then 300 s because 320 is over the maximum. The next
  // try is due at 610 + 300 = 910.
  EXPECT_EQ(tried, (std::vector<int>{0, 10, 30, 70, 150, 310, 610}));
  std::vector<std::string> failing = log_lines.Lines();
  // Seven tries failed with the same text: the first wrote these four lines and the other six were
  // only counted.
  ASSERT_EQ(failing.size(), 4u);
  EXPECT_EQ(failing[0], "LogSink podLogOpts: container=app sinceTime=");
  EXPECT_EQ(failing[1], "LogSink podns: ns");
  EXPECT_EQ(failing[2], "LogSink podname: pod");
  EXPECT_NE(failing[3].find("not found"), std::string::npos) << failing[3];

  // The log appears: the next try opens it, and the folded failures are counted.
  api.SetPodLog("ns", "pod", "app", "alpha\n");
  now = start + 910s;
  sink.StartPass();
  EXPECT_EQ(next_line(), "alpha");
  // The reader logs the reopening before it queues the line, so once "alpha" was popped the
  // message is there.
  std::vector<std::string> open = log_lines.Lines();
  ASSERT_EQ(open.size(), 5u);
  EXPECT_EQ(open[4], "LogSink podname: pod stream open again, 6 repeated failures not logged");

  // A break after the stream opened is tried again at the next pass: success reset the delay.
  api.BreakPodLogStreams(0);
  api.AppendPodLog("ns", "pod", "app", "beta");
  // A pass skips an entry whose reader still runs, so the broken reader must have ended before
  // StartPass is called again.
  for (int i = 0; i < 500 && sink.Followed() > 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(sink.Followed(), 0u);
  const int before = api.Requests(path);
  now = start + 920s;
  sink.StartPass();
  // The new stream asks for lines from the stamp of "alpha" on; the cursor skips "alpha" if it is
  // sent again, so "beta" comes next.
  EXPECT_EQ(next_line(), "beta");
  EXPECT_EQ(api.Requests(path), before + 1);
}

}  // namespace
}  // namespace agent::logsink
