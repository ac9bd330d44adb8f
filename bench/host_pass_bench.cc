// One worker-node pass of the pod agent's host readers on this machine's real files: processor,
// memory, network interfaces and mounted file systems with their rates, then the same pass with
// the three packs built and encoded. Prints the CPU time per pass against the 2 ms goal.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/recording_reporter.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/sm_base_pack.h"
#include "common/pack/sm_disk_perf_pack.h"
#include "common/pack/sm_net_perf_pack.h"
#include "common/util/hash.h"
#include "node/agent/osinfo/cpu_stat.h"
#include "node/agent/osinfo/disk.h"
#include "node/agent/osinfo/memory_stat.h"
#include "node/agent/osinfo/nic_traffic.h"

namespace {

using namespace agent::osinfo;

// The real machine, except that the readers' one-second waits return at once: after the first
// pass every reading has its predecessor, so only a reading with no mount would wait.
Host& BenchHost() {
  static Host* host = [] {
    HostEnv env = SystemHostEnv();
    env.sleep = [](std::chrono::milliseconds) {};
    return new Host(std::move(env));
  }();
  return *host;
}

struct PassSize {
  size_t cores = 0, disks = 0, nets = 0;
};

PassSize ReadPass(Host& host) {
  PassSize s;
  base::Result<CpuUtil> cpu = GetCPUUtil(host);
  if (cpu.ok()) s.cores = cpu->cores.size();
  benchmark::DoNotOptimize(GetMemoryUtil(host));
  s.disks = GetDisk(host).size();
  s.nets = GetNicUtil(host, [](uint8_t, int32_t, const std::string&) {}).size();
  return s;
}

void BM_WorkerNodeReaders(benchmark::State& state) {
  Host& host = BenchHost();
  PassSize s = ReadPass(host);
  for (auto _ : state) s = ReadPass(host);
  state.counters["cores"] = static_cast<double>(s.cores);
  state.counters["mounts"] = static_cast<double>(s.disks);
  state.counters["interfaces"] = static_cast<double>(s.nets);
}
BENCHMARK(BM_WorkerNodeReaders)->Unit(benchmark::kMicrosecond);

void BM_WorkerNodePassWithPacks(benchmark::State& state) {
  Host& host = BenchHost();
  ReadPass(host);
  size_t bytes = 0;
  for (auto _ : state) {
    common::pack::SMBasePack base;
    base.OS = common::pack::kOsAgent;
    if (base::Result<CpuUtil> cpu = GetCPUUtil(host); cpu.ok()) {
      base.cpu = std::make_unique<common::pack::CpuLinux>(cpu->total);
      for (const auto& c : cpu->cores) {
        base.CpuCore.push_back(std::make_unique<common::pack::CpuLinux>(c));
      }
    }
    base.memory = std::make_unique<common::pack::MemoryLinux>(GetMemoryUtil(host));
    common::pack::SMDiskPerfPack disk;
    for (const DiskPerf& d : GetDisk(host)) {
      common::pack::DiskPerf& r = disk.Disk().emplace_back();
      r.DeviceID = common::util::hash::HashStr(d.DeviceID);
      r.MountPoint = common::util::hash::HashStr(d.MountPoint);
      r.TotalSpace = static_cast<int64_t>(d.TotalSpace);
    }
    common::pack::SMNetPerfPack net;
    net.Net = GetNicUtil(host, [](uint8_t, int32_t, const std::string&) {});
    bytes = common::pack::ToBytesPack(base).size() + common::pack::ToBytesPack(disk).size() +
            common::pack::ToBytesPack(net).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WorkerNodePassWithPacks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingReporter reporter;
  bench::RunAll(&argc, argv, reporter);
  for (const char* name : {"BM_WorkerNodeReaders", "BM_WorkerNodePassWithPacks"}) {
    std::printf("%s: %.1f us CPU per pass (goal: at most 2000 us)\n", name,
                reporter.CpuNs(name) / 1000);
  }
}
