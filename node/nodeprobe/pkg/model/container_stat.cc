/*
 * Turns a ContainerStat into compact JSON text. ToJson creates a Writer and hands it to WriteJson,
 * which emits the outer object and passes the larger nested groups to helpers. They all append to
 * that same Writer, so the order of statements is the order of keys, and each object or array a
 * helper opens must be closed before it returns. Zero values are written like others; only unset
 * optionals are left out.
 */
#include "node/nodeprobe/pkg/model/container_stat.h"

namespace nodeprobe::model {

using platform::json::Writer;

// Each row ties a JSON key to a pointer to the counter's member, which lets WriteMemory emit all
// of them in one loop. Rows are sorted by key. A new counter needs a field, a row and a larger
// bound both here and in the header: with fewer rows than the bound, the last entries would hold
// null member pointers that the loop would then read through.
const MemoryStatKey kMemoryStatKeys[32] = {
    {"active_anon", &MemoryStatsCounters::ActiveAnon},
    {"active_file", &MemoryStatsCounters::ActiveFile},
    {"cache", &MemoryStatsCounters::Cache},
    {"dirty", &MemoryStatsCounters::Dirty},
    {"hierarchical_memory_limit", &MemoryStatsCounters::HierarchicalMemoryLimit},
    {"hierarchical_memsw_limit", &MemoryStatsCounters::HierarchicalMemswLimit},
    {"inactive_anon", &MemoryStatsCounters::InactiveAnon},
    {"inactive_file", &MemoryStatsCounters::InactiveFile},
    {"mapped_file", &MemoryStatsCounters::MappedFile},
    {"pgfault", &MemoryStatsCounters::Pgfault},
    {"pgmajfault", &MemoryStatsCounters::Pgmajfault},
    {"pgpgin", &MemoryStatsCounters::Pgpgin},
    {"pgpgout", &MemoryStatsCounters::Pgpgout},
    {"rss", &MemoryStatsCounters::Rss},
    {"rss_huge", &MemoryStatsCounters::RssHuge},
    {"total_active_anon", &MemoryStatsCounters::TotalActiveAnon},
    {"total_active_file", &MemoryStatsCounters::TotalActiveFile},
    {"total_cache", &MemoryStatsCounters::TotalCache},
    {"total_dirty", &MemoryStatsCounters::TotalDirty},
    {"total_inactive_anon", &MemoryStatsCounters::TotalInactiveAnon},
    {"total_inactive_file", &MemoryStatsCounters::TotalInactiveFile},
    {"total_mapped_file", &MemoryStatsCounters::TotalMappedFile},
    {"total_pgfault", &MemoryStatsCounters::TotalPgfault},
    {"total_pgmajfault", &MemoryStatsCounters::TotalPgmajfault},
    {"total_pgpgin", &MemoryStatsCounters::TotalPgpgin},
    {"total_pgpgout", &MemoryStatsCounters::TotalPgpgout},
    {"total_rss", &MemoryStatsCounters::TotalRss},
    {"total_rss_huge", &MemoryStatsCounters::TotalRssHuge},
    {"total_unevictable", &MemoryStatsCounters::TotalUnevictable},
    {"total_writeback", &MemoryStatsCounters::TotalWriteback},
    {"unevictable", &MemoryStatsCounters::Unevictable},
    {"writeback", &MemoryStatsCounters::Writeback},
};

namespace {

// Writes one device list under `key`. There is no branch for an empty list: opening and closing
// the array with nothing between comes out as null, which the tests expect.
void WriteBlkio(Writer& w, std::string_view key, const std::vector<BlkDeviceValue>& rows) {
  w.Key(key).BeginArray();
  for (const auto& r : rows) {
    w.BeginObject()
        .Member("major", r.Major)
        .Member("minor", r.Minor)
        .Member("op", r.Op)
        .Member("value", r.Value);
    w.EndObject();
  }
  w.EndArray();
}

// Serves both the current and the previous sample, so cpu_stats and precpu_stats cannot drift
// apart in shape.
void WriteCpu(Writer& w, std::string_view key, const CPUStats& cpu) {
  w.Key(key).BeginObject();
  w.Key("cpu_usage").BeginObject().Member("total_usage", cpu.CPUUsage.TotalUsage);
  w.Key("percpu_usage").BeginArray();
  // Array elements carry no key, hence Int and not Member; {1, 2} gives [1,2].
  for (const int64_t v : cpu.CPUUsage.PercpuUsage) w.Int(v);
  w.EndArray();
  // The EndObject in this chain closes cpu_usage, so system_cpu_usage and online_cpus land beside
  // it and not inside it.
  w.Member("usage_in_kernelmode", cpu.CPUUsage.UsageInKernelmode)
      .Member("usage_in_usermode", cpu.CPUUsage.UsageInUsermode)
      .EndObject();
  w.Member("system_cpu_usage", cpu.SystemCPUUsage).Member("online_cpus", cpu.OnlineCpus);
  const auto& t = cpu.ThrottlingData;
  w.Key("throttling_data")
      .BeginObject()
      .Member("periods", t.Periods)
      .Member("throttled_periods", t.ThrottledPeriods);
  w.Member("throttled_time", t.ThrottledTime).EndObject();
  w.EndObject();
}

void WriteMemory(Writer& w, const MemoryStats& m) {
  w.Key("memory_stats").BeginObject().Member("usage", m.Usage).Member("max_usage", m.MaxUsage);
  w.Key("stats").BeginObject();
  // `.*` binds more loosely than `.`, so this reads as (m.Stats).*(k.field). The first row writes
  // m.Stats.ActiveAnon under "active_anon".
  for (const auto& k : kMemoryStatKeys) w.Member(k.key, m.Stats.*k.field);
  w.EndObject();
  w.Member("limit", m.Limit);
  // Tests presence, not value: a swap usage of 0 that was set is written as "swap_usage":0, while
  // an unset one leaves no key.
  if (m.SwapUsage) w.Member("swap_usage", *m.SwapUsage);
  w.Member("failcnt", m.FailCnt).EndObject();
}

void WritePressure(Writer& w, std::string_view key, const PressureStats& p) {
  w.Key(key).BeginObject();
  // The loop needs a list of one element type. Class template deduction for std::pair turns each
  // literal into const char*, so "cpu" and "memory" fit together despite their different lengths.
  // The second half is a pointer, which avoids copying the values.
  for (const auto& [name, v] :
       {std::pair{"cpu", &p.CPU}, std::pair{"memory", &p.Memory}, std::pair{"io", &p.IO}}) {
    w.Key(name)
        .BeginObject()
        .Member("some_total", v->SomeTotal)
        .Member("full_total", v->FullTotal)
        .EndObject();
  }
  w.EndObject();
}

}  // namespace

void WriteJson(Writer& w, const ContainerStat& s) {
  w.BeginObject().Member("read", s.Read).Member("preread", s.Preread);
  w.Key("pids_stats").BeginObject().Member("current", s.PidsStats.Current).EndObject();
  const auto& b = s.BlkioStats;
  w.Key("blkio_stats").BeginObject();
  WriteBlkio(w, "io_service_bytes_recursive", b.IoServiceBytesRecursive);
  WriteBlkio(w, "io_serviced_recursive", b.IoServicedRecursive);
  WriteBlkio(w, "io_queue_recursive", b.IoQueueRecursive);
  WriteBlkio(w, "io_service_time_recursive", b.IoServiceTimeRecursive);
  WriteBlkio(w, "io_wait_time_recursive", b.IoWaitTimeRecursive);
  WriteBlkio(w, "io_merged_recursive", b.IoMergedRecursive);
  WriteBlkio(w, "io_time_recursive", b.IoTimeRecursive);
  WriteBlkio(w, "sectors_recursive", b.SectorsRecursive);
  w.EndObject();
  w.Member("num_procs", s.NumProcs);
  // StorageStats has no fields, so the key is written with a fixed empty object and s.StorageStats
  // is not read.
  w.Key("storage_stats").BeginObject().EndObject();
  WriteCpu(w, "cpu_stats", s.CPUStats);
  WriteCpu(w, "precpu_stats", s.PrecpuStats);
  WriteMemory(w, s.MemoryStats);
  w.Member("name", s.Name).Member("id", s.ID);
  const auto& n = s.NetworkStats;
  w.Key("network_stats")
      .BeginObject()
      .Member("rxBytes", n.RxBytes)
      .Member("rxDropped", n.RxDropped);
  w.Member("rxErrors", n.RxErrors).Member("rxPackets", n.RxPackets).Member("txBytes", n.TxBytes);
  w.Member("txDropped", n.TxDropped)
      .Member("txErrors", n.TxErrors)
      .Member("txPackets", n.TxPackets)
      .EndObject();
  w.Member("restart_count", s.RestartCount);
  // The two pressure members are independent: a record with only PodPressure set has
  // pod_pressure_stats and no pressure_stats key.
  if (s.Pressure) WritePressure(w, "pressure_stats", *s.Pressure);
  if (s.PodPressure) WritePressure(w, "pod_pressure_stats", *s.PodPressure);
  w.EndObject();
}

std::string ToJson(const ContainerStat& stat) {
  Writer w;
  WriteJson(w, stat);
  return w.str();
}

}  // namespace nodeprobe::model
