#include "node/nodeprobe/pkg/cgroup/stats_common.h"

#include <string>
#include <unordered_map>

#include "common/util/stringutil/tokenizer.h"
#include "node/nodeprobe/pkg/cgroup/host.h"

namespace nodeprobe::cgroup {

namespace {

using Field = int64_t model::MemoryStatsCounters::*;

std::unordered_map<std::string_view, Field> BuildTable(bool v2) {
  std::unordered_map<std::string_view, Field> table;
  for (const auto& k : model::kMemoryStatKeys) {
    if (k.key != "hierarchical_memsw_limit") table.emplace(k.key, k.field);
  }
  if (v2) {
    table.emplace("anon", &model::MemoryStatsCounters::TotalRss);
    table.emplace("file", &model::MemoryStatsCounters::TotalCache);
    table.emplace("file_mapped", &model::MemoryStatsCounters::TotalMappedFile);
  }
  return table;
}

}  // namespace

void SetMemoryStat(model::MemoryStatsCounters& stats, std::string_view key, int64_t value,
                   bool v2) {
  static const auto kV1 = BuildTable(false);
  static const auto kV2 = BuildTable(true);
  const auto& table = v2 ? kV2 : kV1;
  if (auto it = table.find(key); it != table.end()) stats.*(it->second) = value;
}

bool ParseDevice(std::string_view device, int64_t& major, int64_t& minor) {
  const auto pieces = common::util::stringutil::Tokenizer(device, ":");
  if (pieces.size() < 2) return false;
  major = ParseNumber(pieces[0]);
  minor = ParseNumber(pieces[1]);
  return true;
}

KeyValueCallback Number(int64_t& out) {
  return [&out](std::string_view, int64_t v) { out = v; };
}

KeyValueCallback Throttling(model::ThrottlingData& t) {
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
  if (memory_limit != 0) {
    limit = memory_limit;
    return base::Ok();
  }
  auto total = ReadMemTotal(ctx);
  if (!total.ok()) return total.error();
  limit = *total;
  return base::Ok();
}

model::ContainerStat StartRecord(std::string_view id, std::string_view name,
                                 int64_t restart_count) {
  model::ContainerStat s;
  s.ID = std::string(id);
  s.Name = std::string(name);
  s.RestartCount = restart_count;
  return s;
}

}  // namespace nodeprobe::cgroup
