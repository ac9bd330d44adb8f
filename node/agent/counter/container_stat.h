#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace agent::counter {

// One line of a blkio file: device numbers, operation ("Read", "Write", ...) and value.
struct BlkDeviceValue {
  int64_t Major = 0;
  int64_t Minor = 0;
  std::string Op;
  int64_t Value = 0;
};

struct BlkioStats {
  std::vector<BlkDeviceValue> IoServiceBytesRecursive;
  std::vector<BlkDeviceValue> IoServicedRecursive;
  std::vector<BlkDeviceValue> IoQueueRecursive;
  std::vector<BlkDeviceValue> IoServiceTimeRecursive;
  std::vector<BlkDeviceValue> IoWaitTimeRecursive;
  std::vector<BlkDeviceValue> IoMergedRecursive;
  std::vector<BlkDeviceValue> IoTimeRecursive;
  std::vector<BlkDeviceValue> SectorsRecursive;
};

struct CPUUsage {
  int64_t TotalUsage = 0;  // clock ticks, user plus system
  std::vector<int64_t> PercpuUsage;
  int64_t UsageInKernelmode = 0;
  int64_t UsageInUsermode = 0;
};

struct ThrottlingData {
  int64_t Periods = 0;
  int64_t ThrottledPeriods = 0;
  int64_t ThrottledTime = 0;
};

struct CPUStats {
  CPUUsage CpuUsage;
  int64_t SystemCPUUsage = 0;  // clock ticks of the host's "cpu" line
  int64_t OnlineCpus = 0;      // the value of cpu.shares, despite the name
  ThrottlingData Throttling;
};

// The counters of memory.stat, named by their keys.
struct MemoryCounters {
  int64_t ActiveAnon = 0, ActiveFile = 0, Cache = 0, Dirty = 0, HierarchicalMemoryLimit = 0,
          HierarchicalMemswLimit = 0, InactiveAnon = 0, InactiveFile = 0, MappedFile = 0,
          Pgfault = 0, Pgmajfault = 0, Pgpgin = 0, Pgpgout = 0, Rss = 0, RssHuge = 0,
          TotalActiveAnon = 0, TotalActiveFile = 0, TotalCache = 0, TotalDirty = 0,
          TotalInactiveAnon = 0, TotalInactiveFile = 0, TotalMappedFile = 0, TotalPgfault = 0,
          TotalPgmajfault = 0, TotalPgpgin = 0, TotalPgpgout = 0, TotalRss = 0, TotalRssHuge = 0,
          TotalUnevictable = 0, TotalWriteback = 0, Unevictable = 0, Writeback = 0;
};

struct MemoryStats {
  int64_t Usage = 0;
  int64_t MaxUsage = 0;
  MemoryCounters Stats;
  int64_t Limit = 0;  // the container's MemTotal in bytes
  int64_t FailCnt = 0;
};

struct NetworkStats {
  int64_t RxBytes = 0, RxDropped = 0, RxErrors = 0, RxPackets = 0;
  int64_t TxBytes = 0, TxDropped = 0, TxErrors = 0, TxPackets = 0;
};

// One sample of one container's absolute counters, from its cgroup version 1 files and its
// /proc files. Only the container task uses it, to compute rates from two samples.
// Writes require external synchronization.
struct ContainerStat {
  // When the sample started: wall clock and monotonic clock read together.
  std::chrono::system_clock::time_point Read;
  std::chrono::steady_clock::time_point ReadMono;
  BlkioStats Blkio;
  CPUStats Cpu;
  MemoryStats Memory;
  std::string Name;
  std::string ID;
  NetworkStats Network;
  int64_t RestartCount = 0;
};

// Calls read(value) for every "Read" entry and write(value) for every "Write" entry of the
// service-bytes or serviced list; other operations are ignored.
template <typename R, typename W>
void SumReadWrite(const std::vector<BlkDeviceValue>& list, R&& read, W&& write) {
  for (const BlkDeviceValue& v : list) {
    if (v.Op == "Read") read(v.Value);
    else if (v.Op == "Write") write(v.Value);
  }
}

}  // namespace agent::counter
