/*
 * Builds one container's stats record from the unified cgroup v2 hierarchy, where no controller
 * name is needed and an empty one is passed instead. CPU, memory, block I/O and network are
 * required: the first failure stops the read and returns the figures so far with its status.
 * Pressure is optional and is read twice, for the container and for its pod, without affecting the
 * status. Units are converted so that the record has the same shape as the one read from v1.
 */
#include <string>

#include "common/util/stringutil/tokenizer.h"
#include "node/nodeprobe/pkg/cgroup/host.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "node/nodeprobe/pkg/cgroup/stats_common.h"

namespace nodeprobe::cgroup {

namespace {

using base::Status;
using common::util::stringutil::Tokenizer;
using model::BlkDeviceValue;

Status ReadCpu(const ReadContext& ctx, const ContainerRef& c, model::CPUStats& cpu) {
  Status s = ReadHostCpu(ctx, cpu);
  if (!s.ok()) return s;
  auto& u = cpu.CPUUsage;
  auto& t = cpu.ThrottlingData;
  // Microseconds to the 1/100 s ticks of the host's stat file, and to nanoseconds.
  s = PopulateCgroupKeyValue(ctx, "", c.cgroups_path, "cpu.stat",
                             [&](std::string_view k, int64_t v) {
                               // One tick is 10,000 microseconds and the division truncates:
                               // 1,234,567 becomes 123 ticks.
                               if (k == "user_usec") u.UsageInUsermode = v / 10000;
                               if (k == "system_usec") u.UsageInKernelmode = v / 10000;
                               if (k == "nr_periods") t.Periods = v;
                               if (k == "nr_throttled") t.ThrottledPeriods = v;
                               if (k == "throttled_usec") t.ThrottledTime = v * 1000;
                             });
  if (!s.ok()) return s;
  // Adds the truncated parts, so the total always matches the two figures shown: 19,999
  // microseconds each of user and system time give 1 + 1 = 2 ticks, although the raw sum would
  // give 3.
  u.TotalUsage = u.UsageInUsermode + u.UsageInKernelmode;
  return base::Ok();
}

Status ReadMemory(const ReadContext& ctx, const ContainerRef& c, model::MemoryStats& m) {
  const auto& path = c.cgroups_path;
  Status s = PopulateCgroupKeyValue(ctx, "", path, "memory.current", Number(m.Usage));
  if (!s.ok()) return s;
  // Kernels without this file leave MaxUsage as it was; the same holds for swap below.
  OptionalFile(PopulateCgroupKeyValue(ctx, "", path, "memory.peak", Number(m.MaxUsage)));
  OptionalFile(PopulateCgroupKeyValue(ctx, "", path, "memory.swap.current",
                                      [&](std::string_view, int64_t v) { m.SwapUsage = v; }));
  s = PopulateCgroupKeyValue(ctx, "", path, "memory.events", [&](std::string_view k, int64_t v) {
    // The comparison is with the whole key, so the separate oom_kill counter of the same file does
    // not overwrite this one.
    if (k == "oom") m.FailCnt = v;
  });
  if (!s.ok()) return s;
  s = ReadLimit(ctx, c.memory_limit, m.Limit);
  if (!s.ok()) return s;
  return PopulateCgroupKeyValue(ctx, "", path, "memory.stat", [&](std::string_view k, int64_t v) {
    SetMemoryStat(m.Stats, k, v, true);
  });
}

// "8:0 rbytes=100 wbytes=200 rios=3 wios=4 dbytes=0 dios=0" gives byte and operation rows.
void IoStatLine(const Fields& f, model::BlkioStats& b) {
  // A line with a device but no figures adds no rows.
  if (f.size() < 2) return;
  int64_t major = 0;
  int64_t minor = 0;
  if (!ParseDevice(f[0], major, minor)) return;
  for (size_t i = 1; i < f.size(); ++i) {
    const auto kv = Tokenizer(f[i], "=");
    // A malformed field is skipped alone, and the rest of the line still counts. Keys not listed
    // below, such as dbytes and dios, are dropped. For the line above, rbytes=100 becomes the byte
    // row {8, 0, "Read", 100} and rios=3 the operation row {8, 0, "Read", 3}.
    if (kv.size() != 2) continue;
    const int64_t value = ParseNumber(kv[1]);
    if (kv[0] == "rbytes") b.IoServiceBytesRecursive.push_back({major, minor, "Read", value});
    if (kv[0] == "wbytes") b.IoServiceBytesRecursive.push_back({major, minor, "Write", value});
    if (kv[0] == "rios") b.IoServicedRecursive.push_back({major, minor, "Read", value});
    if (kv[0] == "wios") b.IoServicedRecursive.push_back({major, minor, "Write", value});
  }
}

}  // namespace

// Returns true exactly when a total was stored. The fields "some", "avg10=0.00", "total=12345" set
// SomeTotal to 12345 and leave FullTotal alone. The first total ends the search, and one without a
// number counts as 0.
bool ParsePSILine(const Fields& fields, model::PressureValues& values) {
  if (fields.size() < 2 || (fields[0] != "some" && fields[0] != "full")) return false;
  for (size_t i = 1; i < fields.size(); ++i) {
    const auto kv = Tokenizer(fields[i], "=");
    if (kv.empty() || kv[0] != "total") continue;
    const int64_t total = kv.size() >= 2 ? ParseNumber(kv[1]) : 0;
    (fields[0] == "some" ? values.SomeTotal : values.FullTotal) = total;
    return true;
  }
  return false;
}

// Gives nullopt when none of the three files held a usable line, so that "no pressure data"
// differs from a pressure of zero. One usable line is enough to return the whole record.
std::optional<model::PressureStats> ReadCgroupPressure(const ReadContext& ctx,
                                                       std::string_view cgroups_path, bool pod) {
  model::PressureStats p;
  bool found = false;
  for (const auto& [file, values] :
       {std::pair{"cpu.pressure", &p.CPU}, std::pair{"memory.pressure", &p.Memory},
        std::pair{"io.pressure", &p.IO}}) {
    model::PressureValues* target = values;  // clang 14 cannot capture a structured binding
    // The parse has to stand left of `||`: with `found` first, the short circuit would skip every
    // line after the first success.
    auto line = [&found, target](const Fields& f) { found = ParsePSILine(f, *target) || found; };
    OptionalFile(pod ? PopulatePodCgroupValues(ctx, "", cgroups_path, file, line)
                     : PopulateCgroupValues(ctx, "", cgroups_path, file, line));
  }
  if (!found) return std::nullopt;
  return p;
}

StatsRead GetContainerStatsCgroupV2(const ReadContext& ctx, const ContainerRef& c) {
  StatsRead out{StartRecord(c.id, c.name, c.restart_count), {}};
  auto& s = out.stat;
  out.status = ReadCpu(ctx, c, s.CPUStats);
  if (!out.status.ok()) return out;
  out.status = ReadMemory(ctx, c, s.MemoryStats);
  if (!out.status.ok()) return out;
  out.status = PopulateCgroupValues(ctx, "", c.cgroups_path, "io.stat",
                                    [&](const Fields& f) { IoStatLine(f, s.BlkioStats); });
  if (!out.status.ok()) return out;
  // Neither call can fail the read: missing files just leave the optional empty.
  s.Pressure = ReadCgroupPressure(ctx, c.cgroups_path, false);
  s.PodPressure = ReadCgroupPressure(ctx, c.cgroups_path, true);
  auto net = ReadContainerNetworkStats(ctx, c.pid);
  s.NetworkStats = net.stats;
  out.status = net.status;
  return out;
}

}  // namespace nodeprobe::cgroup
