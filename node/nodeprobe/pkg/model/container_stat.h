#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/timestamp.h"
#include "platform/json/writer.h"

namespace nodeprobe::model {

// The container statistics answer, in the shape of the Docker Engine API's container stats
// object. Members are written in declaration order under the JSON keys given beside them; a
// field that no reader fills keeps its zero value. These are plain records: const methods may be
// called concurrently; anything else needs external synchronization.

struct PidsStats {
  int64_t Current = 0;  // current
};

struct BlkDeviceValue {
  int64_t Major = 0;  // major
  int64_t Minor = 0;  // minor
  std::string Op;     // op
  int64_t Value = 0;  // value
};

// Only the first two lists are ever filled; the others are written as null.
struct BlkioStats {
  std::vector<BlkDeviceValue> IoServiceBytesRecursive;  // io_service_bytes_recursive
  std::vector<BlkDeviceValue> IoServicedRecursive;      // io_serviced_recursive
  std::vector<BlkDeviceValue> IoQueueRecursive;         // io_queue_recursive
  std::vector<BlkDeviceValue> IoServiceTimeRecursive;   // io_service_time_recursive
  std::vector<BlkDeviceValue> IoWaitTimeRecursive;      // io_wait_time_recursive
  std::vector<BlkDeviceValue> IoMergedRecursive;        // io_merged_recursive
  std::vector<BlkDeviceValue> IoTimeRecursive;          // io_time_recursive
  std::vector<BlkDeviceValue> SectorsRecursive;         // sectors_recursive
};

struct StorageStats {};

// Usage figures in clock ticks of 1/100 s.
struct CPUUsage {
  int64_t TotalUsage = 0;            // total_usage
  std::vector<int64_t> PercpuUsage;  // percpu_usage
  int64_t UsageInKernelmode = 0;     // usage_in_kernelmode
  int64_t UsageInUsermode = 0;       // usage_in_usermode
};

struct ThrottlingData {
  int64_t Periods = 0;           // periods
  int64_t ThrottledPeriods = 0;  // throttled_periods
  int64_t ThrottledTime = 0;     // throttled_time, nanoseconds
};

struct CPUStats {
  model::CPUUsage CPUUsage;              // cpu_usage
  int64_t SystemCPUUsage = 0;            // system_cpu_usage
  int64_t OnlineCpus = 0;                // online_cpus
  model::ThrottlingData ThrottlingData;  // throttling_data
};

// The counters of "memory.stat"; kMemoryStatKeys gives their keys and order.
struct MemoryStatsCounters {
  int64_t ActiveAnon = 0, ActiveFile = 0, Cache = 0, Dirty = 0, HierarchicalMemoryLimit = 0,
          HierarchicalMemswLimit = 0, InactiveAnon = 0, InactiveFile = 0, MappedFile = 0,
          Pgfault = 0, Pgmajfault = 0, Pgpgin = 0, Pgpgout = 0, Rss = 0, RssHuge = 0,
          TotalActiveAnon = 0, TotalActiveFile = 0, TotalCache = 0, TotalDirty = 0,
          TotalInactiveAnon = 0, TotalInactiveFile = 0, TotalMappedFile = 0, TotalPgfault = 0,
          TotalPgmajfault = 0, TotalPgpgin = 0, TotalPgpgout = 0, TotalRss = 0, TotalRssHuge = 0,
          TotalUnevictable = 0, TotalWriteback = 0, Unevictable = 0, Writeback = 0;
};

struct MemoryStatKey {
  std::string_view key;
  int64_t MemoryStatsCounters::*field;
};
// The 32 counters in JSON order, each with its key.
extern const MemoryStatKey kMemoryStatKeys[32];

struct MemoryStats {
  int64_t Usage = 0;                 // usage
  int64_t MaxUsage = 0;              // max_usage
  MemoryStatsCounters Stats;         // stats
  int64_t Limit = 0;                 // limit
  std::optional<int64_t> SwapUsage;  // swap_usage, left out when absent
  int64_t FailCnt = 0;               // failcnt
};

// Byte and packet counters; the keys are camel case, unlike the rest of the record.
struct NetworkStats {
  int64_t RxBytes = 0;    // rxBytes
  int64_t RxDropped = 0;  // rxDropped
  int64_t RxErrors = 0;   // rxErrors
  int64_t RxPackets = 0;  // rxPackets
  int64_t TxBytes = 0;    // txBytes
  int64_t TxDropped = 0;  // txDropped
  int64_t TxErrors = 0;   // txErrors
  int64_t TxPackets = 0;  // txPackets
};

// Cumulative stall times in microseconds.
struct PressureValues {
  int64_t SomeTotal = 0;  // some_total
  int64_t FullTotal = 0;  // full_total
};

struct PressureStats {
  PressureValues CPU;     // cpu
  PressureValues Memory;  // memory
  PressureValues IO;      // io
};

struct ContainerStat {
  platform::json::Timestamp Read;            // read
  platform::json::Timestamp Preread;         // preread
  model::PidsStats PidsStats;                // pids_stats
  model::BlkioStats BlkioStats;              // blkio_stats
  int64_t NumProcs = 0;                      // num_procs
  model::StorageStats StorageStats;          // storage_stats
  model::CPUStats CPUStats;                  // cpu_stats
  model::CPUStats PrecpuStats;               // precpu_stats
  model::MemoryStats MemoryStats;            // memory_stats
  std::string Name;                          // name
  std::string ID;                            // id
  model::NetworkStats NetworkStats;          // network_stats
  int64_t RestartCount = 0;                  // restart_count
  std::optional<PressureStats> Pressure;     // pressure_stats, left out when absent
  std::optional<PressureStats> PodPressure;  // pod_pressure_stats, left out when absent
};

void WriteJson(platform::json::Writer& w, const ContainerStat& stat);
// The compact JSON text, empty lists as null, no final line end.
std::string ToJson(const ContainerStat& stat);

}  // namespace nodeprobe::model
