// Reads a host tree whose /proc files come from the input: the input is split at NUL bytes
// into the files below, in order, written into a temporary tree before each run.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "node/nodeprobe/tools/osinfo/disk_io.h"
#include "node/nodeprobe/tools/osinfo/key_value.h"
#include "node/nodeprobe/tools/osinfo/proc_net.h"
#include "node/nodeprobe/tools/osinfo/process_sample.h"
#include "node/nodeprobe/tools/osinfo/rate_cache.h"
#include "tests/support/tempdir/fuzz_tree.h"

namespace {

using namespace nodeprobe::osinfo;

// The order gives the input its meaning: the first part becomes proc/uptime, the second proc/stat,
// and so on. Moving or inserting an entry changes what stored inputs exercise.
constexpr const char* kFiles[] = {
    "proc/uptime",      "proc/stat",       "proc/diskstats",  "etc/passwd",
    "proc/100/comm",    "proc/100/stat",   "proc/100/status", "proc/100/cmdline",
    "proc/100/io",      "proc/100/smaps",  "proc/100/statm",  "proc/net/tcp",
    "proc/net/tcp6",
};

class NullLog : public HostLog {
 public:
  // True, so that code which formats debug text only on demand runs as well; the text itself is
  // dropped.
  bool DebugEnabled() const override { return true; }
  void DebugFile(std::string_view, std::string_view) override {}

 protected:
  void Write(Level, std::string_view, std::string_view, const nodeprobe::util::CallSite&) override {}
};

// The path is chosen once per process, while the tree below it is removed after each input and
// written again for the next.
const std::string& Root() {
  static const std::string root = tests::support::MakeScratchDir("host-facts-fuzz");
  return root;
}

void WriteTree(std::string_view data) {
  for (const char* rel : kFiles) {
    tests::support::WriteFile(Root() + "/" + rel, tests::support::TakePart(data));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteTree(std::string_view(reinterpret_cast<const char*>(data), size));
  NullLog log;
  int64_t now = 1'700'000'000'000'000'000;
  // A simulated clock: a sleep only moves `now`, 1 ms being 1'000'000 ns, so waits take no real
  // time and the same input sees the same times.
  Clock clock{[&now] { return now; }, [&now](std::chrono::milliseconds d) { now += d.count() * 1'000'000; }};

  ProcessFactsOptions options;
  options.host_prefix = Root();
  options.debug = true;
  options.targets = {"kubelet", "fuzzd"};
  options.pss_enabled = true;
  options.pss_targets = {"kubelet"};
  options.collect_io = true;
  auto first = MeasureProcessPerformance(options, SystemFacts{}, clock, log);
  // One simulated second passes between the samples while the files stay the same.
  now += 1'000'000'000;
  auto second = MeasureProcessPerformance(options, SystemFacts{}, clock, log);
  // Only the second sample is required; the first goes in as a pointer, so a null one reaches the
  // comparison too.
  if (second) {
    std::vector<ProcessPerfInfo> entries = CompareProcessSamples(first.get(), *second, true, log);
    PopulateNetworkStatus(entries, Root(), {0x7f000001});
  }
  (void)GetTotalCpuTime(Root(), log);
  (void)GetCpuGuestJiff(Root(), log);
  ParseKeyValue(Root(), "100", "io", [](std::string_view, int64_t) {}, log);

  // One cache serves both disk runs, so the second, a simulated second later, can meet what the
  // first left behind.
  RateCache cache;
  std::vector<NodeDiskPerf> disks(2);
  // A whole disk and a partition of it, by the Linux naming.
  disks[0].DeviceID = "sda";
  disks[1].DeviceID = "sda1";
  DiskIoOptions disk_options{Root(), Root() + "/sys/block"};
  (void)ParseNativeDiskIO(disks, disk_options, clock, cache, log);
  now += 1'000'000'000;
  (void)ParseNativeDiskIO(disks, disk_options, clock, cache, log);
  // libFuzzer ends without running exit handlers: the tree goes after every input.
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}
