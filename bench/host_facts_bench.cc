// Times the host facts of node/nodeprobe at the default settings on this machine, with
// ~2,000 and then 10,000+ TCP sockets that the bench opens on loopback, in the same run as
// prometheus-node-exporter with only its diskstats and processes collectors (started by
// bench/run_host_facts.sh on loopback, its port in QX_NODE_EXPORTER_PORT):
//   - one process sample (sockets, descriptors, log files, PSS) against its floor: the raw
//     netlink socket dump, the raw smaps_rollup reads and the raw reads of the other files the
//     sample reads of each watched process, all without our parsing;
//   - the disks answer in process (mount table, statfs of each mount, I/O rates), with its median;
//   - "/host/disks" and "/host/processes" end to end over HTTP on loopback;
//   - the old text-table path (read(2) of /proc/net/tcp and tcp6) for comparison.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_get.h"
#include "bench/loopback_probe.h"
#include "bench/recording_reporter.h"
#include "node/nodeprobe/handler/host.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/router/router.h"
#include "node/nodeprobe/tools/osinfo/host_facts.h"
#include "node/nodeprobe/tools/osinfo/mounted_disks.h"
#include "node/nodeprobe/tools/osinfo/process_perf.h"
#include "platform/http/server.h"

namespace {

namespace osinfo = nodeprobe::osinfo;

constexpr char kHostPrefix[] = "/";
// Must be in ascending order: the socket pool only grows, so a smaller level after a larger one
// would be measured with the larger one's sockets.
constexpr int kSocketLevels[] = {2000, 10000};

// Prints errors only and reports debug logging as off, so that messages add little to the timed
// samples.
class StderrLog final : public osinfo::HostLog {
 public:
  bool DebugEnabled() const override { return false; }
  void DebugFile(std::string_view, std::string_view) override {}

 protected:
  void Write(Level level, std::string_view id, std::string_view text,
             const std::source_location&) override {
    if (level == Level::kError) {
      // The precision arguments carry the lengths because a string_view need not end in a null
      // byte.
      std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(id.size()), id.data(),
                   static_cast<int>(text.size()), text.data());
    }
  }
};

// Loopback connections held open so that the host has a known number of TCP sockets more.
class SocketPool {
 public:
  SocketPool() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener_, 4096);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    // The address was bound with port 0, which lets the kernel pick a free port; it is read back
    // here because Grow has to connect to it.
    port_ = ntohs(a.sin_port);
  }
  ~SocketPool() {
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  // Opens connections (two sockets each) until the pool holds at least `sockets`.
  void Grow(int sockets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    // Each turn adds the client end and the accepted end, so going from 2,000 to 10,000 sockets
    // takes 4,000 more connections. Sockets already open are kept, and a level already reached
    // adds nothing.
    while (static_cast<int>(fds_.size()) < sockets) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        std::fprintf(stderr, "cannot open more loopback sockets at %zu\n", fds_.size());
        if (c >= 0) ::close(c);
        return;
      }
      fds_.push_back(c);
      // The kernel completes the handshake on the listener's queue, so the blocking connect above
      // returns before this accept and one thread can handle both ends.
      const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s >= 0) fds_.push_back(s);
    }
  }
  size_t size() const { return fds_.size(); }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fds_;
};

// TCP sockets of the machine (both families, every state), by the raw netlink dump.
size_t CountTcpSockets();

// State shared by main and the benchmarks. main fills in the options, the ports and the watched
// pids before it registers a benchmark, and the benchmarks then only read those. The cache is
// passed to each process sample, so a sample can build on the ones before it.
struct Setup {
  osinfo::ProcessFactsOptions process_options;
  osinfo::ProcessFactsOptions process_options_no_pss;
  osinfo::DiskUsageOptions disk_usage_options;
  osinfo::SystemFacts system;
  osinfo::RateCache cache;
  osinfo::MountLineCache mount_cache;
  osinfo::BoundedStatfs statfs;
  StderrLog log;
  std::vector<std::string> watched;  // pids of the watched processes
  SocketPool pool;
  uint16_t exporter_port = 0;
  uint16_t probe_port = 0;
};

// Created on first use and never deleted, so the pool's sockets stay open until the process ends.
Setup& TheSetup() {
  static Setup* setup = new Setup();
  return *setup;
}

// The level is the size wanted for the pool. The counter shows what the machine really has, which
// includes sockets of other programs and shows when Grow had to stop early.
void EnsureSockets(benchmark::State& state, int level) {
  TheSetup().pool.Grow(level);
  state.counters["host_tcp_sockets"] = static_cast<double>(CountTcpSockets());
}

// Times the full sample. The two sets of options differ only in pss_enabled, so the difference
// between the two variants is the cost of PSS.
void BM_ProcessSample(benchmark::State& state, int level, bool pss) {
  Setup& s = TheSetup();
  EnsureSockets(state, level);
  const osinfo::ProcessFactsOptions& options = pss ? s.process_options : s.process_options_no_pss;
  size_t processes = 0, sockets = 0;
  for (auto _ : state) {
    auto list =
        osinfo::GetProcessPerfList(options, s.system, osinfo::SystemClock(), s.cache, s.log);
    // A sample without processes would be quick and look like a good result, so it is reported as
    // an error.
    if (list.empty()) {
      state.SkipWithError("no watched process found");
      return;
    }
    processes = list.size();
    sockets = 0;
    for (const auto& p : list) sockets += p.Net.size();
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["listeners"] = static_cast<double>(sockets);
}

// Sends one dump request and reads the answer to its end; the messages are not looked into.
bool RawDump(int fd, uint8_t family, std::vector<char>& buf, size_t* sockets) {
  // Netlink expects the header followed directly by the request. Empty braces set the remaining
  // fields to zero, so no filter on address or port is applied.
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = family;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // One bit stands for one TCP state; with all bits set, the dump also returns listening and
  // closing sockets.
  msg.req.idiag_states = ~0u;
  if (::send(fd, &msg, sizeof(msg), 0) != sizeof(msg)) return false;
  // The answer comes in several datagrams with many messages each, so reading goes on until
  // NLMSG_DONE. Stopping earlier would leave the rest queued, and the next request on the same
  // descriptor would read it as its own answer.
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return false;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      // A message that is neither the end mark nor an error describes one socket.
      ++*sockets;
    }
  }
}

// A request names a single address family, so IPv4 and IPv6 take two dumps in turn on one
// descriptor. The buffer and the socket are created on each call and are therefore part of the
// measured floor.
size_t RawNetlinkDump() {
  std::vector<char> buf(64 * 1024);
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  size_t sockets = 0;
  if (fd < 0) return 0;
  RawDump(fd, AF_INET, buf, &sockets);
  RawDump(fd, AF_INET6, buf, &sockets);
  ::close(fd);
  return sockets;
}

size_t CountTcpSockets() { return RawNetlinkDump(); }

void BM_FloorNetlink(benchmark::State& state, int level) {
  EnsureSockets(state, level);
  for (auto _ : state) benchmark::DoNotOptimize(RawNetlinkDump());
}

// Reads until end of file, because files in /proc do not state their size in advance and may
// arrive in pieces. The buffer is kept between calls, so its allocation is not timed again. A file
// that cannot be opened, such as one of a process that has ended, counts as 0 bytes.
size_t ReadWhole(const std::string& path) {
  static thread_local std::vector<char> buf(64 * 1024);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

// Reads one rollup file for each watched process, the kernel's share of the PSS cost without any
// parsing.
void BM_FloorSmapsRollup(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& pid : TheSetup().watched) {
      benchmark::DoNotOptimize(ReadWhole("/proc/" + pid + "/smaps_rollup"));
    }
  }
}

// What the sample reads of each process besides PSS and sockets: the files, once each, and
// every descriptor link; plus the directory listing, uptime, stat and passwd of the host.
void BM_FloorProcessFiles(benchmark::State& state) {
  char link[4096];
  for (auto _ : state) {
    for (const char* f : {"/proc/uptime", "/proc/stat", "/etc/passwd"}) ReadWhole(f);
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
      // Entries that begin with a digit are the process directories. The comm file is read for
      // each of them, not only for the watched processes.
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') {
        ReadWhole(std::string("/proc/") + e->d_name + "/comm");
      }
    }
    ::closedir(proc);
    for (const std::string& pid : TheSetup().watched) {
      for (const char* f : {"status", "stat", "cmdline", "statm"}) ReadWhole("/proc/" + pid + "/" + f);
      const std::string fd_dir = "/proc/" + pid + "/fd";
      DIR* d = ::opendir(fd_dir.c_str());
      // The process may have ended since main recorded its pid, or its descriptors may not be
      // readable for this user.
      if (d == nullptr) continue;
      while (dirent* e = ::readdir(d)) {
        benchmark::DoNotOptimize(::readlink((fd_dir + "/" + e->d_name).c_str(), link, sizeof link));
      }
      ::closedir(d);
    }
  }
}

// Measures reading the two text tables alone; parsing them would come on top of this time.
void BM_SocketTablesRead(benchmark::State& state, int level) {
  EnsureSockets(state, level);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWhole("/proc/net/tcp") + ReadWhole("/proc/net/tcp6"));
  }
}

void BM_DisksAnswer(benchmark::State& state) {
  Setup& s = TheSetup();
  std::vector<double> times;
  size_t disks = 0;
  for (auto _ : state) {
    // The library reports a mean over the iterations, so each call is also timed by hand to obtain
    // a median.
    const auto start = std::chrono::steady_clock::now();
    auto d = nodeprobe::handler::GetDiskUsage(s.disk_usage_options);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                              start)
                        .count());
    if (!d.ok()) {
      state.SkipWithError(d.error().Text().c_str());
      return;
    }
    disks = d->size();
  }
  // Puts the median in its place without sorting the rest. With an even count this is the upper of
  // the two middle values: of four times, the third smallest.
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  state.counters["median_us"] = times.empty() ? 0 : times[times.size() / 2];
  // Despite its name, the variable holds the length of the answer's text and not a number of
  // disks.
  state.counters["json_bytes"] = static_cast<double>(disks);
}

void BM_Http(benchmark::State& state, const char* target, int level) {
  EnsureSockets(state, level);
  // The port is looked up when the connector runs, so main must have started the probe and stored
  // its port before the benchmarks run.
  bench::TimeGets(
      state, [](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", TheSetup().probe_port); },
      target);
}

void BM_NodeExporterScrape(benchmark::State& state, int level) {
  EnsureSockets(state, level);
  bench::TimeGets(
      state,
      [](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", TheSetup().exporter_port); },
      "/metrics");
}

using bench::LoopbackProbe;

// Register and Report both build names here, as in "ours: disks answer @2000". The name is the key
// by which Report finds a time, so a changed text must be changed in both places.
std::string Name(const char* what, int level) {
  return std::string(what) + " @" + std::to_string(level);
}

void Register(int level, bool exporter) {
  // Real time is used because the HTTP cases wait for work done outside the benchmark's own
  // thread, which its CPU time would not show.
  auto reg = [](const std::string& name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  };
  reg(Name("ours: process sample", level), BM_ProcessSample, level, true);
  reg(Name("ours: process sample, PSS off (cost split only)", level), BM_ProcessSample, level,
      false);
  reg(Name("floor: netlink dump, raw", level), BM_FloorNetlink, level);
  // This case, the other process files and the disks answer carry the level only in their name.
  // They do not grow the pool themselves and run with the sockets that earlier cases opened.
  reg(Name("floor: smaps_rollup reads, raw", level), BM_FloorSmapsRollup);
  reg(Name("floor: other process files, raw", level), BM_FloorProcessFiles);
  reg(Name("old path: read(2) of tcp and tcp6", level), BM_SocketTablesRead, level);
  reg(Name("ours: disks answer", level), BM_DisksAnswer);
  reg(Name("http: /host/disks", level), BM_Http, "/host/disks", level);
  reg(Name("http: /host/processes", level), BM_Http, "/host/processes", level);
  // Without an exporter the case is left out, as there would be no port to connect to.
  if (exporter) reg(Name("node exporter: one scrape", level), BM_NodeExporterScrape, level);
}

void Report(const bench::RecordingReporter& r, int level) {
  auto ns = [&](const char* what) { return r.Ns(Name(what, level)); };
  const double sample = ns("ours: process sample");
  // The floor is the sum of three cases measured separately, which together stand for the raw
  // reads behind one process sample.
  const double floor = ns("floor: netlink dump, raw") + ns("floor: smaps_rollup reads, raw") +
                       ns("floor: other process files, raw");
  // The recorded times are in nanoseconds; dividing by 1e3 gives the microseconds named in the
  // text.
  std::printf(
      "\n@%d loopback sockets, microseconds: process sample %.1f; floor %.1f (netlink %.1f, "
      "smaps_rollup %.1f, other files %.1f); old text tables read %.1f; disks answer %.1f; "
      "http /host/disks %.1f, /host/processes %.1f; node exporter scrape %.1f\n",
      level, sample / 1e3, floor / 1e3, ns("floor: netlink dump, raw") / 1e3,
      ns("floor: smaps_rollup reads, raw") / 1e3, ns("floor: other process files, raw") / 1e3,
      ns("old path: read(2) of tcp and tcp6") / 1e3, ns("ours: disks answer") / 1e3,
      ns("http: /host/disks") / 1e3, ns("http: /host/processes") / 1e3,
      ns("node exporter: one scrape") / 1e3);
  std::printf("process sample without PSS %.1f\n",
              ns("ours: process sample, PSS off (cost split only)") / 1e3);
  // The limits apply to the ratios: with a floor of 1,000 microseconds the sample may take 1,300,
  // and one exporter scrape should take at least as long as one sample.
  bench::PrintAtMost("process sample / floor", sample, floor, 1.3);
  bench::PrintAtLeast("node exporter scrape / process sample", ns("node exporter: one scrape"),
                      sample, 1);
}

}  // namespace

// The order of the steps matters. The descriptor limit is raised before the pool grows, the path
// prefix is set before the probe starts, and the first samples, the watched pids and both ports
// are in place before the benchmarks are registered and run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // Both ends of each connection belong to this process, so 10,000 pool sockets take 10,000
  // descriptors and the rest up to 12,000 is for other files. A process may raise its soft limit
  // to the hard one without privileges. If that is too low, the run still goes on and Grow stops
  // where sockets run out.
  files.rlim_cur = files.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 12000) {
    std::fprintf(stderr, "descriptor limit %llu: too few for 10,000 sockets\n",
                 static_cast<unsigned long long>(files.rlim_cur));
  }
  // The routes read the host under the configured prefix; this bench reads its own machine.
  ::setenv("host_path_prefix", kHostPrefix, 1);
  Setup& s = TheSetup();
  const nodeprobe::config::Config defaults;
  s.process_options = osinfo::ProcessFactsOptionsFrom(defaults);
  s.process_options.host_prefix = kHostPrefix;
  // Copied after the prefix is set, so that the two variants read the same host.
  s.process_options_no_pss = s.process_options;
  s.process_options_no_pss.pss_enabled = false;
  s.disk_usage_options.host_prefix = kHostPrefix;
  s.system = osinfo::SystemFacts::FromSysconf();
  const char* port = std::getenv("QX_NODE_EXPORTER_PORT");
  // An unset variable and text that is not a number both give 0, which later leaves out the
  // scrape.
  s.exporter_port = static_cast<uint16_t>(port == nullptr ? 0 : std::atoi(port));

  // The first samples have nothing to compare with; take them before timing, as a running
  // probe has.
  const auto first = osinfo::GetProcessPerfList(s.process_options, s.system, osinfo::SystemClock(),
                                                s.cache, s.log);
  std::printf("watched processes:");
  for (const auto& p : first) {
    std::printf(" %s(%d)", p.Cmd1.c_str(), p.Pid);
    // The floor cases read exactly these pids, so they cover the processes that the sample found
    // at the start.
    s.watched.push_back(std::to_string(p.Pid));
  }
  (void)nodeprobe::handler::GetDiskUsage(s.disk_usage_options);
  // The first call's result is dropped; this second one already has an earlier reading to compare
  // with.
  auto disks = nodeprobe::handler::GetDiskUsage(s.disk_usage_options);
  std::printf("\ndisks answer: %s\n", disks.ok() ? disks->substr(0, 300).c_str() : "failed");
  // Lives in main until the benchmarks are done, because the HTTP cases connect to it.
  LoopbackProbe probe;
  s.probe_port = probe.port();
  // The route's first sample has no previous one and waits a second for it; not timed.
  try {
    boost::asio::io_context ioc;
    auto warm = bench::ConnectTcp(ioc, "127.0.0.1", s.probe_port);
    std::printf("first /host/processes: status %u\n", warm.Get("/host/processes").status);
  } catch (const std::exception& e) {
    std::printf("first /host/processes failed: %s\n", e.what());
  }
  if (s.exporter_port == 0) {
    std::printf("QX_NODE_EXPORTER_PORT is not set: run bench/run_host_facts.sh for the scrape\n");
  }
  for (int level : kSocketLevels) Register(level, s.exporter_port != 0);
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int level : kSocketLevels) Report(reporter, level);
  benchmark::Shutdown();
  return 0;
}
