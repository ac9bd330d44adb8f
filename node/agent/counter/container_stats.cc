/*
 * Takes one sample of a container's absolute counters from its version 1 cgroup files and its
 * /proc files. getContainerStats stamps the time and then runs the CPU, memory, blkio and network
 * readers in turn, each filling its part of the same ContainerStat. The readers sit on the
 * populate functions, which join the path to the container's root, and these on ReadFields, which
 * splits the lines. An open error of a required file ends the sample, while optional files are
 * read with their status dropped.
 */
#include "node/agent/counter/container_stats.h"

#include <array>
#include <utility>

#include "node/agent/counter/file_lines.h"
#include "node/agent/osinfo/memory_stat.h"

namespace agent::counter {

namespace {

using Counter = int64_t MemoryCounters::*;

// Maps each memory.stat key to the member it fills; ReadMemory ignores keys not listed. Keep the
// array size equal to the number of entries: a larger size would add entries with an empty key and
// a null member pointer, and a line of one field is passed on with just such an empty key.
constexpr std::array<std::pair<std::string_view, Counter>, 31> kMemoryKeys = {{
    {"active_anon", &MemoryCounters::ActiveAnon},
    {"active_file", &MemoryCounters::ActiveFile},
    {"cache", &MemoryCounters::Cache},
    {"dirty", &MemoryCounters::Dirty},
    {"hierarchical_memory_limit", &MemoryCounters::HierarchicalMemoryLimit},
    {"inactive_anon", &MemoryCounters::InactiveAnon},
    {"inactive_file", &MemoryCounters::InactiveFile},
    {"mapped_file", &MemoryCounters::MappedFile},
    {"pgfault", &MemoryCounters::Pgfault},
    {"pgmajfault", &MemoryCounters::Pgmajfault},
    {"pgpgin", &MemoryCounters::Pgpgin},
    {"pgpgout", &MemoryCounters::Pgpgout},
    {"rss", &MemoryCounters::Rss},
    {"rss_huge", &MemoryCounters::RssHuge},
    {"total_active_anon", &MemoryCounters::TotalActiveAnon},
    {"total_active_file", &MemoryCounters::TotalActiveFile},
    {"total_cache", &MemoryCounters::TotalCache},
    {"total_dirty", &MemoryCounters::TotalDirty},
    {"total_inactive_anon", &MemoryCounters::TotalInactiveAnon},
    {"total_inactive_file", &MemoryCounters::TotalInactiveFile},
    {"total_mapped_file", &MemoryCounters::TotalMappedFile},
    {"total_pgfault", &MemoryCounters::TotalPgfault},
    {"total_pgmajfault", &MemoryCounters::TotalPgmajfault},
    {"total_pgpgin", &MemoryCounters::TotalPgpgin},
    {"total_pgpgout", &MemoryCounters::TotalPgpgout},
    {"total_rss", &MemoryCounters::TotalRss},
    {"total_rss_huge", &MemoryCounters::TotalRssHuge},
    {"total_unevictable", &MemoryCounters::TotalUnevictable},
    {"total_writeback", &MemoryCounters::TotalWriteback},
    {"unevictable", &MemoryCounters::Unevictable},
    {"writeback", &MemoryCounters::Writeback},
}};

std::string CgroupPath(const std::string& prefix, const std::string& controller,
                       const std::string& file) {
  return JoinUnder(prefix, "sys/fs/cgroup/" + controller + "/" + file);
}

// Skips blank lines, so callbacks may use field 0 without a check. The vector is reused for each
// line and holds views, so a callback must copy what it keeps, as ReadBlkio does with Op.
base::Status ReadFields(const std::string& path,
                        const std::function<void(const std::vector<std::string_view>&)>& f) {
  std::vector<std::string_view> fields;
  return ForEachLine(path, [&](std::string_view line) {
    SplitFields(line, fields);
    if (!fields.empty()) f(fields);
  });
}

// Only /proc/stat is required. The cgroup reads cast their status to void, so a file that cannot
// be opened leaves its counters at 0.
base::Status ReadCpu(const std::string& prefix, ContainerStat& s) {
  base::Status st = populateFileKeyValue(prefix, "/proc/stat", [&](std::string_view key,
                                                                   const std::vector<int64_t>& v) {
    // Takes the line for the whole host; "cpu0", "cpu1" and so on are skipped.
    if (key != "cpu") return;
    int64_t sum = 0;
    // The first eight numbers run from user to steal. The guest times after them are already
    // contained in user and nice and would be counted twice.
    for (size_t i = 0; i < v.size() && i < 8; ++i) sum += v[i];
    s.Cpu.SystemCPUUsage = sum;
  });
  if (!st.ok()) return st;
  ThrottlingData& t = s.Cpu.Throttling;
  (void)populateCgroupKeyValue(prefix, "cpu", "cpu.stat", [&](std::string_view k, int64_t v) {
    if (k == "nr_periods") t.Periods = v;
    else if (k == "nr_throttled") t.ThrottledPeriods = v;
    else if (k == "throttled_time") t.ThrottledTime = v;
  });
  CPUUsage& u = s.Cpu.CpuUsage;
  // Used for both the cpu and the cpuacct directory. It assigns and does not add, so where both
  // paths lead to the same file the ticks are not doubled.
  const auto acct = [&](std::string_view k, int64_t v) {
    if (k == "user") u.UsageInUsermode = v;
    else if (k == "system") u.UsageInKernelmode = v;
  };
  (void)populateCgroupKeyValue(prefix, "cpu", "cpuacct.stat", acct);
  (void)populateCgroupKeyValue(prefix, "cpuacct", "cpuacct.stat", acct);
  // The file holds a bare number, so the key is empty and unused. cpu.shares is read last and wins
  // if both files open.
  const auto shares = [&](std::string_view, int64_t v) { s.Cpu.OnlineCpus = v; };
  (void)populateCgroupKeyValue(prefix, "cpu", "cpuacct.shares", shares);
  (void)populateCgroupKeyValue(prefix, "cpu", "cpu.shares", shares);
  // Must follow both cpuacct.stat reads. With user 300 and system 120 the total is 420.
  u.TotalUsage = u.UsageInUsermode + u.UsageInKernelmode;
  return base::Ok();
}

base::Status ReadMemory(const std::string& prefix, ContainerStat& s) {
  MemoryStats& m = s.Memory;
  // Each file holds one number, written through the pointer into the sample.
  const std::pair<const char*, int64_t*> singles[] = {
      {"memory.max_usage_in_bytes", &m.MaxUsage},
      {"memory.usage_in_bytes", &m.Usage},
      {"memory.failcnt", &m.FailCnt},
  };
  for (const auto& single : singles) {
    int64_t* field = single.second;
    base::Status st = populateCgroupKeyValue(prefix, "memory", single.first,
                                             [field](std::string_view, int64_t v) { *field = v; });
    if (!st.ok()) return st;
  }
  base::Status st = populateFileValues(prefix, "/proc/meminfo", [&](const auto& f) {
    if (f.size() < 2 || f[0] != "MemTotal:") return;
    // The unit in the third field gives the factor to bytes; without a unit the number is taken as
    // it stands.
    m.Limit = ParseNumber(f[1]) * (f.size() > 2 ? osinfo::ToBytes(f[2]) : 1);
  });
  if (!st.ok()) return st;
  return populateCgroupKeyValue(prefix, "memory", "memory.stat", [&](std::string_view k,
                                                                     int64_t v) {
    for (const auto& [key, counter] : kMemoryKeys) {
      if (key == k) {
        m.Stats.*counter = v;
        return;
      }
    }
  });
}

// Appends to `out`, so two files can feed one list. The line "8:0 Read 4096" gives Major 8, Minor
// 0, Op "Read" and Value 4096.
void ReadBlkio(const std::string& prefix, const char* file, std::vector<BlkDeviceValue>& out) {
  (void)populateCgroupValues(prefix, "blkio", file, [&](const std::vector<std::string_view>& f) {
    // Drops the closing "Total <n>" line, which has two fields. A device's own "Total" line has
    // three and is kept, but SumReadWrite passes over it.
    if (f.size() != 3) return;
    BlkDeviceValue v;
    const size_t colon = f[0].find(':');
    // Exactly one colon is accepted; otherwise both device numbers stay 0 and the entry is still
    // added.
    if (colon != std::string_view::npos && f[0].find(':', colon + 1) == std::string_view::npos) {
      v.Major = ParseNumber(f[0].substr(0, colon));
      v.Minor = ParseNumber(f[0].substr(colon + 1));
    }
    v.Op = std::string(f[1]);
    v.Value = ParseNumber(f[2]);
    out.push_back(std::move(v));
  });
}

base::Status ReadNetwork(const std::string& prefix, int32_t pid, ContainerStat& s) {
  NetworkStats& n = s.Network;
  return populateFileValues(prefix, "proc/" + std::to_string(pid) + "/net/dev", [&](const auto& f) {
    // The two heading lines have no colon in their first field. Loopback is left out, as it
    // carries no traffic beyond the container. Thirteen fields are needed because index 12 is the
    // last one read.
    if (f.size() < 13 || f[0].find(':') == std::string_view::npos || f[0] == "lo:") return;
    // Adds over all remaining interfaces. Receive columns start at field 1 and transmit columns at
    // field 9: "eth0: 100 2 0 0 0 0 0 0 300 4 0 0" adds 100 bytes and 2 packets received, 300
    // bytes and 4 packets sent.
    n.RxBytes += ParseNumber(f[1]);
    n.RxPackets += ParseNumber(f[2]);
    n.RxErrors += ParseNumber(f[3]);
    n.RxDropped += ParseNumber(f[4]);
    n.TxBytes += ParseNumber(f[9]);
    n.TxPackets += ParseNumber(f[10]);
    n.TxErrors += ParseNumber(f[11]);
    n.TxDropped += ParseNumber(f[12]);
  });
}

}  // namespace

base::Status populateFileKeyValue(
    const std::string& prefix, const std::string& path,
    const std::function<void(std::string_view, const std::vector<int64_t>&)>& f) {
  std::vector<int64_t> numbers;
  return ReadFields(JoinUnder(prefix, path), [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 2) return;
    // The vector is shared by all lines, so the callback sees numbers valid only during its call;
    // numbers[0] is field 1.
    numbers.clear();
    for (size_t i = 1; i < fields.size(); ++i) numbers.push_back(ParseNumber(fields[i]));
    f(fields[0], numbers);
  });
}

base::Status populateCgroupKeyValue(const std::string& prefix, const std::string& controller,
                                    const std::string& file,
                                    const std::function<void(std::string_view, int64_t)>& f) {
  return ReadFields(CgroupPath(prefix, controller, file),
                    [&](const std::vector<std::string_view>& fields) {
                      // "4096" alone arrives as key "" with 4096, "nr_periods 12" as that key with
                      // 12. Single-value files and keyed files can therefore share one reader.
                      if (fields.size() == 1) f("", ParseNumber(fields[0]));
                      else if (fields.size() == 2) f(fields[0], ParseNumber(fields[1]));
                    });
}

base::Status populateCgroupValues(
    const std::string& prefix, const std::string& controller, const std::string& file,
    const std::function<void(const std::vector<std::string_view>&)>& f) {
  return ReadFields(CgroupPath(prefix, controller, file), f);
}

base::Status populateFileValues(const std::string& prefix, const std::string& path,
                                const std::function<void(const std::vector<std::string_view>&)>& f) {
  return ReadFields(JoinUnder(prefix, path), f);
}

base::Result<ContainerStat> getContainerStats(const std::string& prefix, const std::string& id,
                                              const std::string& name, int64_t restart_count,
                                              int32_t pid) {
  ContainerStat s;
  s.Name = name;
  s.ID = id;
  s.RestartCount = restart_count;
  // Both clocks are read before any file, so the time marks the start of the sample. The monotonic
  // one does not jump when the wall clock is set.
  s.Read = std::chrono::system_clock::now();
  s.ReadMono = std::chrono::steady_clock::now();
  if (base::Status st = ReadCpu(prefix, s); !st.ok()) return st.error();
  if (base::Status st = ReadMemory(prefix, s); !st.ok()) return st.error();
  // Each list is fed by two files, the recursive one and the throttle one; a file that is absent
  // adds nothing.
  ReadBlkio(prefix, "blkio.io_service_bytes_recursive", s.Blkio.IoServiceBytesRecursive);
  ReadBlkio(prefix, "blkio.throttle.io_service_bytes", s.Blkio.IoServiceBytesRecursive);
  ReadBlkio(prefix, "blkio.io_serviced_recursive", s.Blkio.IoServicedRecursive);
  ReadBlkio(prefix, "blkio.throttle.io_serviced", s.Blkio.IoServicedRecursive);
  if (base::Status st = ReadNetwork(prefix, pid, s); !st.ok()) return st.error();
  return s;
}

// Calls back once per entry, not once with a total, so the caller must add up: two devices with
// "Read" values 100 and 200 cause two calls of `read`.
void sumIoServiceBytesRecursive(const ContainerStat& s, const std::function<void(int64_t)>& read,
                                const std::function<void(int64_t)>& write) {
  SumReadWrite(s.Blkio.IoServiceBytesRecursive, read, write);
}

// Works like sumIoServiceBytesRecursive, on the list of operation counts.
void sumIoServiceRecursive(const ContainerStat& s, const std::function<void(int64_t)>& read,
                           const std::function<void(int64_t)>& write) {
  SumReadWrite(s.Blkio.IoServicedRecursive, read, write);
}

}  // namespace agent::counter
