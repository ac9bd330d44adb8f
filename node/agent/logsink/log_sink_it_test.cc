/*
 * Runs a real container under containerd and checks that the log sink delivers its output whole
 * and in order. The container prints numbered lines to a log file, a feeder thread passes them to
 * a fake Kubernetes API server, and a LogSink follows that server through the Kubernetes client.
 * The send callback unpacks what the batcher sends and gathers the contents under a mutex, on
 * which the test waits. Without root the test is skipped.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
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
#include "tests/support/runtimes/containerd.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::logsink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Hands every complete line the file gains to the fake API as the container's log, as the
// kubelet serves a container's log from the runtime's log file.
class FileToApi {
 public:
  // The path is copied but the API server is held by reference, so it must outlive this object.
  // Destruction asks the task to stop and joins it, which can take one 50 ms sleep.
  FileToApi(tests::support::kube::FakeApiServer& api, std::string path)
      : task_([&api, path](std::stop_token stop) {
          std::string pending;
          size_t offset = 0;
          while (!stop.stop_requested()) {
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::string chunk((std::istreambuf_iterator<char>(in)), {});
            offset += chunk.size();
            pending += chunk;
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
              api.AppendPodLog("ns", "busy", "app", pending.substr(0, nl));
              pending.erase(0, nl + 1);
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}

 private:
  std::jthread task_;
};

TEST(LogSinkContainer, ForwardsARealContainersOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for containerd";
  tests::support::TempDir dir;
  ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(dir.path() + "/rootfs").ok());
  tests::support::runtimes::Containerd containerd(dir.path());
  auto started = containerd.Start();
  ASSERT_TRUE(started.ok()) << started.error().Text();
  const std::string log = dir.path() + "/app.log";
  const std::string id = "logsink-" + std::to_string(getpid());
  // The container prints 40 numbered lines, 50 ms apart, into the runtime's log file.
  auto ran = containerd.Ctr({"-n", "k8s.io", "run", "-d", "--log-uri", "file://" + log, "--rootfs",
                             dir.path() + "/rootfs", id, "/bin/sh", "-c",
                             "i=1; while [ $i -le 40 ]; do echo real line $i; i=$((i+1)); "
                             "sleep 0.05; done; sleep 600"});
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  // Declared after containerd, so it is destroyed first and removes the container while the
  // containerd object still exists.
  struct Remove {
    tests::support::runtimes::Containerd& ctd;
    std::string id;
    ~Remove() { ctd.RemoveContainer("k8s.io", id); }
  } remove{containerd, id};

  tests::support::kube::TestPki pki;
  tests::support::kube::FakeApiServer api(pki);
  api.SetPodLog("ns", "busy", "app", "");
  platform::kube::Config c;
  c.host = api.Url();
  c.ca_data = pki.ca_pem();
  auto client = platform::kube::Client::Create(c);
  ASSERT_TRUE(client.ok()) << client.error().Text();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  // The container is reported just once, so stale_after lies far beyond the 30 s wait below; the
  // default of 30 s could stop the reader midway.
  LogSink sink(
      {.starter_period = 50ms, .stale_after = 1h, .batcher = {.wait = 100ms}},
      {.follow = [&](const FollowRequest& req, const LineHandler& on_line,
                     std::stop_token stop) { return FollowPodLog(**client, req, on_line, stop); },
       .enabled = [] { return true; },
       .now_ms = [] { return int64_t{1'700'000'000'000}; },
       .send =
           [&](const common::pack::Pack& p) {
             auto back = common::pack::ToPack(common::pack::ToBytesPack(p));
             auto& zip = static_cast<common::pack::ZipPack&>(*back);
             zip.DecompressRecords(1 << 20);
             auto records = zip.GetRecords();
             std::lock_guard lock(mu);
             for (auto& r : *records) {
               got.push_back(static_cast<common::pack::LogSinkPack&>(*r).GetContent());
             }
             cv.notify_all();
             return true;
           }});
  sink.OnContainerDetected(id, "ns", "busy", "app");
  sink.StartPolling();
  // The feeder starts only once the sink's stream is open, so the lines arrive on a stream that is
  // already being followed.
  ASSERT_TRUE(api.WaitForLogStreams(1, 10s));
  FileToApi feeder(api, log);

  // The lock is declared last and so released first, which lets a send during the sink's shutdown
  // still take the mutex.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return got.size() >= 40; })) << got.size();
  ASSERT_EQ(got.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i], "real line " + std::to_string(i + 1));
}

}  // namespace
}  // namespace agent::logsink
