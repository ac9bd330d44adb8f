/*
 * Holds the building blocks that turn cgroup file lines into the fields of a statistics record.
 * Small callback factories bind a destination, and the version 1 readers hand these callbacks to
 * the file access functions in V1Files, which call them line by line. Failures travel up as a
 * status, and figures stored before a failure stay in the record.
 */
#include "node/nodeprobe/pkg/cgroup/stats_common.h"

#include <string>
#include <unordered_map>

#include "common/util/stringutil/tokenizer.h"
#include "node/nodeprobe/pkg/cgroup/host.h"

namespace nodeprobe::cgroup {

namespace {

using Field = int64_t model::MemoryStatsCounters::*;

// Maps each key to a pointer to member, so one lookup replaces a chain of comparisons. The keys
// are views, so their text must outlive the table. The memsw limit is left out and is therefore
// ignored like an unknown key.
std::unordered_map<std::string_view, Field> BuildTable(bool v2) {
  std::unordered_map<std::string_view, Field> table;
  for (const auto& k : model::kMemoryStatKeys) {
    if (k.key != "hierarchical_memsw_limit") table.emplace(k.key, k.field);
  }
  if (v2) {
    // Version 2 names land in the version 1 totals: "anon 4096" sets TotalRss to 4096.
    table.emplace("anon", &model::MemoryStatsCounters::TotalRss);
    table.emplace("file", &model::MemoryStatsCounters::TotalCache);
    table.emplace("file_mapped", &model::MemoryStatsCounters::TotalMappedFile);
  }
  return table;
}

// Rows of "8:0 Read 4096"; the closing "Total <n>" line and other shapes are skipped.
FieldsCallback BlkioRows(std::vector<model::BlkDeviceValue>& rows) {
  // Appends through a reference and never clears, so the vector must outlive the callback and may
  // collect rows from several files.
  return [&rows](const Fields& f) {
    if (f.size() != 3) return;
    model::BlkDeviceValue row;
    // An unreadable device keeps its row, under 0:0, so the value is not lost.
    if (!ParseDevice(f[0], row.Major, row.Minor)) row.Major = row.Minor = 0;
    row.Op = std::string(f[1]);
    row.Value = ParseNumber(f[2]);
    rows.push_back(std::move(row));
  };
}

}  // namespace

void SetMemoryStat(model::MemoryStatsCounters& stats, std::string_view key, int64_t value,
                   bool v2) {
  // Each table is built once, on the first call, and is read-only afterwards, so concurrent
  // callers can share it.
  static const auto kV1 = BuildTable(false);
  static const auto kV2 = BuildTable(true);
  const auto& table = v2 ? kV2 : kV1;
  if (auto it = table.find(key); it != table.end()) stats.*(it->second) = value;
}

bool ParseDevice(std::string_view device, int64_t& major, int64_t& minor) {
  // Pieces after the second are ignored, and on false neither output is written.
  const auto pieces = common::util::stringutil::Tokenizer(device, ":");
  if (pieces.size() < 2) return false;
  major = ParseNumber(pieces[0]);
  minor = ParseNumber(pieces[1]);
  return true;
}

KeyValueCallback Number(int64_t& out) {
  // Holds a reference to the destination, which must outlive the callback; with several lines the
  // last one wins.
  return [&out](std::string_view, int64_t v) { out = v; };
}

KeyValueCallback Throttling(model::ThrottlingData& t) {
  // A key absent from the file leaves its figure as it was.
  return [&t](std::string_view k, int64_t v) {
    if (k == "nr_periods") t.Periods = v;
    if (k == "nr_throttled") t.ThrottledPeriods = v;
    if (k == "throttled_time") t.ThrottledTime = v;
  };
}

KeyValueCallback CpuAcctUsage(model::CPUUsage& u) {
  return [&u](std::string_view k, int64_t v) {
    if (k == "user") u.UsageInUsermode = v;
    if (k == "system") u.UsageInKernelmode = v;
  };
}

base::Status ReadHostCpu(const ReadContext& ctx, model::CPUStats& cpu) {
  auto system = ReadSystemCPUUsage(ctx);
  if (!system.ok()) return system.error();
  cpu.SystemCPUUsage = system->usage;
  cpu.OnlineCpus = system->online_cpus;
  return base::Ok();
}

base::Status ReadLimit(const ReadContext& ctx, int64_t memory_limit, int64_t& limit) {
  // Any nonzero limit is taken as given, and the host's memory file is then not read at all.
  if (memory_limit != 0) {
    limit = memory_limit;
    return base::Ok();
  }
  auto total = ReadMemTotal(ctx);
  if (!total.ok()) return total.error();
  limit = *total;
  return base::Ok();
}

base::Status ReadBlkioV1(const V1Files& files, std::string_view what,
                         std::vector<model::BlkDeviceValue>& rows) {
  const std::string throttle = "blkio.throttle." + std::string(what);
  // For "io_service_bytes" this tries blkio.io_service_bytes_recursive, then
  // blkio.throttle.io_service_bytes_recursive. Whichever opens, the plain throttle file is read
  // afterwards into the same vector, so its rows follow the recursive ones.
  base::Status s =
      files.values("blkio", "blkio." + std::string(what) + "_recursive", BlkioRows(rows));
  if (!s.ok()) {
    s = files.values("blkio", throttle + "_recursive", BlkioRows(rows));
    if (!s.ok()) return s;
  }
  return files.values("blkio", throttle, BlkioRows(rows));
}

base::Status ReadCpuUsageV1(const V1Files& files, model::CPUStats& cpu) {
  base::Status s = files.key_value("cpu", "cpu.stat", Throttling(cpu.ThrottlingData));
  if (!s.ok()) return s;
  auto& u = cpu.CPUUsage;
  const KeyValueCallback usage = CpuAcctUsage(u);
  s = files.key_value("cpu", "cpuacct.stat", usage);
  // Hosts that mount cpuacct apart from cpu keep the file in its own hierarchy.
  if (!s.ok() && files.key_value("cpuacct", "cpuacct.stat", usage).ok()) s = base::Ok();
  if (!s.ok()) return s;
  // Computed only once the accounting file has been read; cpuacct.stat gives the two parts but no
  // sum.
  u.TotalUsage = u.UsageInUsermode + u.UsageInKernelmode;
  return base::Ok();
}

base::Status ReadMemoryV1(const V1Files& files, const ReadContext& ctx, int64_t memory_limit,
                          model::MemoryStats& m) {
  base::Status s = files.key_value("memory", "memory.max_usage_in_bytes", Number(m.MaxUsage));
  if (!s.ok()) return s;
  s = files.key_value("memory", "memory.usage_in_bytes", Number(m.Usage));
  if (!s.ok()) return s;
  s = files.key_value("memory", "memory.failcnt", Number(m.FailCnt));
  if (!s.ok()) return s;
  // Comes before memory.stat, so a failure to read the host's memory size also leaves the detailed
  // counters unread.
  s = ReadLimit(ctx, memory_limit, m.Limit);
  if (!s.ok()) return s;
  return files.key_value("memory", "memory.stat", [&](std::string_view k, int64_t v) {
    SetMemoryStat(m.Stats, k, v, false);
  });
}

// Everything else keeps the record's default values until a reader fills it.
model::ContainerStat StartRecord(std::string_view id, std::string_view name,
                                 int64_t restart_count) {
  model::ContainerStat s;
  s.ID = std::string(id);
  s.Name = std::string(name);
  s.RestartCount = restart_count;
  return s;
}

}  // namespace nodeprobe::cgroup
