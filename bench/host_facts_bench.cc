// Times one full sample of this machine's watched processes (sockets, descriptors and log files
// included) and one sample of its mounted disks' I/O rates with node/nodeprobe/tools/osinfo, at
// the default settings, and in the same run one scrape of prometheus-node-exporter with only its
// diskstats and processes collectors (started by bench/run_host_facts.sh on loopback, its port in
// QX_NODE_EXPORTER_PORT). Prints the times and whether ours stays below the scrape, with the
// plain read(2) cost of the kernel's TCP socket tables, which every process sample reads.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/http_get.h"
#include "bench/recording_reporter.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/osinfo/disk_io.h"
#include "node/nodeprobe/tools/osinfo/host_facts.h"
#include "node/nodeprobe/tools/osinfo/process_perf.h"

namespace {

namespace osinfo = nodeprobe::osinfo;

constexpr char kHostPrefix[] = "/";

// Error lines go to standard error, so a failing reader shows; debug lines are off.
class StderrLog final : public osinfo::HostLog {
 public:
  bool DebugEnabled() const override { return false; }
  void DebugFile(std::string_view, std::string_view) override {}

 protected:
  void Write(Level level, std::string_view id, std::string_view text,
             const std::source_location&) override {
    if (level == Level::kError) {
      std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(id.size()), id.data(),
                   static_cast<int>(text.size()), text.data());
    }
  }
};

struct Setup {
  osinfo::ProcessFactsOptions process_options;
  osinfo::ProcessFactsOptions process_options_no_pss;
  osinfo::DiskIoOptions disk_options;
  osinfo::SystemFacts system;
  std::vector<osinfo::NodeDiskPerf> disks;
  osinfo::RateCache cache;
  StderrLog log;
  uint16_t exporter_port = 0;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// The mounted file systems on block devices that /proc/diskstats counts, one per device, as the
// disks answer lists them before its rates are filled.
std::vector<osinfo::NodeDiskPerf> MountedDisks() {
  std::set<std::string> counted;
  std::ifstream stats("/proc/diskstats");
  for (std::string line; std::getline(stats, line);) {
    std::istringstream f(line);
    std::string major, minor;
    if (f >> major >> minor) counted.insert(major + ":" + minor);
  }
  std::vector<osinfo::NodeDiskPerf> disks;
  std::set<std::string> seen;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream f(line);
    std::string id, parent, dev, root, mount_point, rest, word;
    if (!(f >> id >> parent >> dev >> root >> mount_point)) continue;
    while (f >> word && word != "-") {
    }
    std::string fs_type, source;
    f >> fs_type >> source;
    if (!counted.contains(dev) || !seen.insert(dev).second) continue;
    osinfo::NodeDiskPerf d;
    d.Device = source;
    d.DeviceID = dev;
    d.MountPoint = mount_point;
    d.FileSystem = fs_type;
    d.Major = std::atoll(dev.c_str());
    d.Minor = std::atoll(dev.c_str() + dev.find(':') + 1);
    disks.push_back(d);
  }
  return disks;
}

// `options` are the defaults, or a variant that tells how much one reading costs.
void BM_ProcessSample(benchmark::State& state, const osinfo::ProcessFactsOptions* options) {
  Setup& s = TheSetup();
  size_t processes = 0, sockets = 0, files = 0;
  int64_t descriptors = 0;
  for (auto _ : state) {
    auto list =
        osinfo::GetProcessPerfList(*options, s.system, osinfo::SystemClock(), s.cache, s.log);
    if (list.empty()) {
      state.SkipWithError("no watched process found");
      return;
    }
    processes = list.size();
    sockets = files = 0;
    descriptors = 0;
    for (const auto& p : list) {
      sockets += p.Net.size();
      files += p.File.size();
      descriptors += p.OpenFileDescriptors;
    }
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["sockets"] = static_cast<double>(sockets);
  state.counters["fds"] = static_cast<double>(descriptors);
  state.counters["log_files"] = static_cast<double>(files);
}

void BM_DiskSample(benchmark::State& state) {
  Setup& s = TheSetup();
  size_t rated = 0;
  for (auto _ : state) {
    auto disks =
        osinfo::ParseNativeDiskIO(s.disks, s.disk_options, osinfo::SystemClock(), s.cache, s.log);
    if (!disks.ok()) {
      state.SkipWithError(disks.error().Text().c_str());
      return;
    }
    rated = disks->size();
  }
  state.counters["disks"] = static_cast<double>(rated);
}

// The kernel's share of a process sample: the socket tables read whole, as the sample reads them.
void BM_SocketTablesRead(benchmark::State& state) {
  char buf[64 * 1024];
  for (auto _ : state) {
    for (const char* f : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      const int fd = open(f, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        state.SkipWithError(f);
        return;
      }
      while (read(fd, buf, sizeof(buf)) > 0) {
      }
      close(fd);
    }
  }
}

void BM_NodeExporterScrape(benchmark::State& state) {
  bench::TimeGets(
      state,
      [](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", TheSetup().exporter_port); },
      "/metrics");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Setup& s = TheSetup();
  const nodeprobe::config::Config defaults;
  s.process_options = osinfo::ProcessFactsOptionsFrom(defaults);
  s.process_options.host_prefix = kHostPrefix;
  s.process_options_no_pss = s.process_options;
  s.process_options_no_pss.pss_enabled = false;
  s.disk_options = osinfo::DiskIoOptionsFrom(defaults);
  s.disk_options.host_prefix = kHostPrefix;
  s.system = osinfo::SystemFacts::FromSysconf();
  s.disks = MountedDisks();
  const char* port = std::getenv("QX_NODE_EXPORTER_PORT");
  s.exporter_port = static_cast<uint16_t>(port == nullptr ? 0 : std::atoi(port));

  // The first samples have nothing to compare with (the process one waits a second for a
  // second sample); take them before timing, as a running probe has.
  const auto first = osinfo::GetProcessPerfList(s.process_options, s.system, osinfo::SystemClock(),
                                                s.cache, s.log);
  (void)osinfo::ParseNativeDiskIO(s.disks, s.disk_options, osinfo::SystemClock(), s.cache, s.log);
  std::printf("watched processes:");
  for (const auto& p : first) std::printf(" %s(%d)", p.Cmd1.c_str(), p.Pid);
  std::printf("\ndisks:");
  for (const auto& d : s.disks)
    std::printf(" %s %s at %s", d.Device.c_str(), d.DeviceID.c_str(), d.MountPoint.c_str());
  std::printf("\n");

  for (auto* b :
       {benchmark::RegisterBenchmark("ours: process sample", BM_ProcessSample, &s.process_options),
        benchmark::RegisterBenchmark("ours: process sample, PSS off (cost split only)",
                                     BM_ProcessSample, &s.process_options_no_pss),
        benchmark::RegisterBenchmark("ours: disk sample", BM_DiskSample),
        benchmark::RegisterBenchmark("floor: read(2) of /proc/net/tcp and tcp6",
                                     BM_SocketTablesRead)}) {
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
  }
  if (s.exporter_port == 0) {
    std::printf("QX_NODE_EXPORTER_PORT is not set: run bench/run_host_facts.sh for the scrape\n");
  } else {
    benchmark::RegisterBenchmark("node exporter: one scrape", BM_NodeExporterScrape)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double processes = reporter.Ns("ours: process sample");
  const double disks = reporter.Ns("ours: disk sample");
  const double no_pss = reporter.Ns("ours: process sample, PSS off (cost split only)");
  const double tables = reporter.Ns("floor: read(2) of /proc/net/tcp and tcp6");
  const double scrape = reporter.Ns("node exporter: one scrape");
  std::printf(
      "\nper sample, microseconds: processes %.1f, disks %.1f, both %.1f; "
      "node exporter scrape %.1f\n",
      processes / 1e3, disks / 1e3, (processes + disks) / 1e3, scrape / 1e3);
  std::printf(
      "process sample split: socket tables' read(2) floor %.1f, PSS (smaps) %.1f, "
      "the rest %.1f\n",
      tables / 1e3, (processes - no_pss) / 1e3, (no_pss - tables) / 1e3);
  bench::PrintAtLeast("node exporter scrape / our process sample", scrape, processes, 1);
  bench::PrintAtLeast("node exporter scrape / our process + disk samples", scrape,
                      processes + disks, 1);
  benchmark::Shutdown();
  return 0;
}
