#include <gtest/gtest.h>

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

namespace agent::logsink {
namespace {

using namespace std::chrono_literals;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

// The log lines of every ZipPack sent, decoded from the wire form, in order.
class Received {
 public:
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
  api.SetPodLog("ns", "pod", "app", "");

  Received got;
  LogSink sink(
      {.starter_period = 50ms, .stale_after = 1h, .batcher = {.wait = 100ms}},
      {.follow = [&](const FollowRequest& req, const LineHandler& on_line,
                     std::stop_token stop) { return FollowPodLog(**client, req, on_line, stop); },
       .enabled = [] { return true; },
       .now_ms = [] { return int64_t{1'700'000'000'000}; },
       .send = [&](const common::pack::Pack& p) { return got.Send(p); }});
  sink.OnContainerDetected("c1", "ns", "pod", "app");
  sink.StartPolling();
  ASSERT_TRUE(api.WaitForLogStreams(1, 5s));

  api.AppendPodLog("ns", "pod", "app", "alpha");
  api.AppendPodLog("ns", "pod", "app", "beta");
  ASSERT_TRUE(got.WaitFor(2));
  // The stream breaks inside the next line; the resumed stream sends it whole.
  api.BreakPodLogStreams(10);
  api.AppendPodLog("ns", "pod", "app", "gamma");
  ASSERT_TRUE(got.WaitFor(3));
  api.PausePodLogs(true);
  api.AppendPodLog("ns", "pod", "app", "delta");
  api.AppendPodLog("ns", "pod", "app", std::string(70000, 'x'));
  api.PausePodLogs(false);
  ASSERT_TRUE(got.WaitFor(5));
  api.EndPodLogStreams();
  ASSERT_TRUE(api.WaitForLogStreams(1, 5s));
  api.AppendPodLog("ns", "pod", "app", "epsilon");
  ASSERT_TRUE(got.WaitFor(6));
  std::this_thread::sleep_for(200ms);

  auto contents = got.Contents();
  ASSERT_EQ(contents.size(), 6u);
  EXPECT_EQ(contents[0], "alpha");
  EXPECT_EQ(contents[1], "beta");
  EXPECT_EQ(contents[2], "gamma");
  EXPECT_EQ(contents[3], "delta");
  EXPECT_EQ(contents[4], std::string(kMaxLineBytes, 'x'));
  EXPECT_EQ(contents[5], "epsilon");
  EXPECT_EQ(got.Lines(), (std::vector<int64_t>{6, 10, 15, 20, 20 + 65536, 20 + 65536 + 7}));
  EXPECT_NE(log_lines.Text().find("LogSink podns: ns"), std::string::npos);
}

}  // namespace
}  // namespace agent::logsink
