// Sends container-shaped TagCountPacks through the collector session to the fake collector on
// loopback and, side by side, writes the same frames, encoded beforehand, with plain write(2)
// calls on a loopback socket to the same collector. After the runs it prints both in packs per
// second and the ratio session/plain.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/pack/tagged_pack.h"
#include "node/agent/net/tcp_session.h"
#include "node/agent/session/frames.h"
#include "node/agent/session/session.h"
#include "tests/support/collector/fake_collector.h"

namespace {

using namespace std::chrono_literals;
using tests::support::collector::FakeCollector;

constexpr char kKey[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";
// Both benchmarks cycle through this many distinct packs, so after pack 63 they take pack 0 again.
constexpr int kRecords = 64;

std::vector<std::unique_ptr<common::pack::TagCountPack>> MakeRecords() {
  std::vector<std::unique_ptr<common::pack::TagCountPack>> out;
  for (int i = 0; i < kRecords; ++i) {
    auto p = common::pack::NewTagCountPack();
    p->SetPCODE(1234);
    p->SetOID(0x13F21C5F);
    p->SetTime(1700000000000 + i * 5000);
    p->SetCategory("container");
    // 64 copies of one letter from 'a' to 'f'; pack 7 gets 'b', as 7 % 6 is 1.
    p->PutTag("containerId", std::string(64, static_cast<char>('a' + i % 6)));
    p->PutTag("podName", "web-" + std::to_string(i) + "-7d9f8c6b5-x2x4q");
    p->PutTag("namespace", "shop");
    p->PutTag("containerName", "web");
    p->PutTag("image", "registry.local/shop/web:1.4." + std::to_string(i));
    p->Put("cpu", 12.5 + i);
    p->Put("cpu_user", 9.25);
    p->Put("cpu_sys", 3.25);
    p->Put("cpu_throttled", 0.0);
    p->Put("cpu_limit", static_cast<int64_t>(2000));
    p->Put("mem", static_cast<int64_t>(134217728 + i));
    p->Put("mem_rss", static_cast<int64_t>(100663296));
    p->Put("mem_cache", static_cast<int64_t>(33554432));
    p->Put("mem_limit", static_cast<int64_t>(536870912));
    p->Put("mem_pct", 25.0);
    p->Put("net_rx_bytes", static_cast<int64_t>(1024 * i));
    p->Put("net_tx_bytes", static_cast<int64_t>(2048 * i));
    p->Put("net_rx_pkts", static_cast<int64_t>(10 * i));
    p->Put("net_tx_pkts", static_cast<int64_t>(20 * i));
    p->Put("blkio_read", static_cast<int64_t>(4096));
    p->Put("blkio_write", static_cast<int64_t>(8192));
    p->Put("restart_count", static_cast<int64_t>(0));
    p->Put("state", std::string("running"));
    out.push_back(std::move(p));
  }
  return out;
}

const std::vector<std::unique_ptr<common::pack::TagCountPack>>& Records() {
  // Built on the first call and then shared, so both benchmarks work from the same packs; the
  // first call comes before either timed loop.
  static auto records = MakeRecords();
  return records;
}

FakeCollector::Options CollectorOptions() {
  FakeCollector::Options o;
  o.project_key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  o.session_key.assign(16, 0x20);
  o.record = false;
  return o;
}

void BM_SessionSend(benchmark::State& state) {
  FakeCollector collector(CollectorOptions());
  agent::net::TcpSession tcp(agent::net::TcpSession::Options{});
  tcp.SetDestination({"127.0.0.1"}, collector.port());
  agentlib::secure::SecurityMaster master({.license = [] { return std::string(kKey); }});
  agentlib::secure::SecuritySession keys;
  agent::session::Session::Options options;
  options.my_addr = [] { return 0; };
  options.cipher_poll = 1ms;
  // Declared last, so it is destroyed before the connection, keys and collector declared above it.
  // Settings and the key exchange come before the loop and stay out of the measured time.
  agent::session::Session session(tcp, master, keys, std::move(options));
  session.ApplySettings({.pcode = 1234, .oid = 0x13F21C5F, .cypher_level = 128, .oname = "n"});
  if (!session.InitSecureSession()) {
    state.SkipWithError("key exchange failed");
    return;
  }
  const auto& records = Records();
  size_t i = 0;
  for (auto _ : state) {
    // Send takes the pack itself, so whatever work turns it into bytes counts in the time, unlike
    // in BM_PlainWrite, where the frames are ready before the loop.
    if (!session.Send(*records[i++ % records.size()])) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed socket call is caught here too: connect on -1 fails, and the caller sees -1. On
  // success the caller owns the descriptor and closes it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  // Without this, Nagle's algorithm could hold back a small frame while earlier data is
  // unacknowledged, and that delay could enter the comparison.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

void BM_PlainWrite(benchmark::State& state) {
  FakeCollector collector(CollectorOptions());
  std::vector<agent::session::Bytes> frames;
  for (const auto& r : Records()) frames.push_back(agent::session::BuildDataFrame(1234, 0, 7, *r));
  int fd = Connect(collector.port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    const auto& f = frames[i++ % frames.size()];
    size_t done = 0;
    // write may take only part of a frame: if 600 of 1000 bytes go, the next call sends 400 from
    // offset 600. A result of 0 or less leaves done short, which the check below turns into an
    // error.
    while (done < f.size()) {
      ssize_t n = ::write(fd, f.data() + done, f.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != f.size()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}

// Wall time, since a sending thread can block in the kernel and its CPU time would leave that out.
BENCHMARK(BM_SessionSend)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainWrite)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingReporter reporter;
  bench::RunAll(&argc, argv, reporter);
  // The reporter files results under the bare function name, without the suffixes the settings
  // above add to the printed name.
  const double ours = reporter.Ns("BM_SessionSend");
  const double plain = reporter.Ns("BM_PlainWrite");
  if (ours <= 0 || plain <= 0) {
    std::printf("\nnot measured\n");
    return 0;
  }
  // Rates are the inverse of times, so the ratio of rates is plain over ours: 4000 ns against 2000
  // ns gives 250000 and 500000 packs/s and 0.50.
  std::printf("\nsession: %.0f packs/s, plain write(2): %.0f packs/s; ratio session/plain %.2f\n",
              1e9 / ours, 1e9 / plain, plain / ours);
  return 0;
}
