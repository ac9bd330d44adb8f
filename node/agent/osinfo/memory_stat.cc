/*
 * Turns /proc/meminfo and /proc/vmstat into one memory record. ParseMemoryStat fills the byte
 * counts and derives used memory and the shares from them. ParseVmStat adds the page-fault rate,
 * which needs the count and time that the previous call left in the host's cache. GetMemoryUtil
 * runs both on a fresh MemoryStat, so whatever a missing file would have supplied stays 0.
 */
#include "node/agent/osinfo/memory_stat.h"

#include <array>
#include <cctype>
#include <memory>
#include <string>

#include "node/agent/osinfo/proc_text.h"

namespace agent::osinfo {
namespace {

// Only `text` is folded, so `lower` must already be in lower case. The cast matters because
// std::tolower is undefined for negative char values.
bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

struct Key {
  std::string_view name;
  uint64_t MemoryStat::*field;
};

// The names keep their colon because it is part of the line's first field. Whole names are
// compared, so "SwapCached:" doesn't count as "cached:".
constexpr std::array<Key, 11> kKeys = {{
    {"memtotal:", &MemoryStat::total},
    {"memfree:", &MemoryStat::free},
    {"buffers:", &MemoryStat::buffers},
    {"cached:", &MemoryStat::cached},
    {"shmem:", &MemoryStat::shared},
    {"swaptotal:", &MemoryStat::swap_total},
    {"swapfree:", &MemoryStat::swap_free},
    {"memavailable:", &MemoryStat::available},
    {"slab:", &MemoryStat::slab},
    {"sreclaimable:", &MemoryStat::sreclaimable},
    {"sunreclaim:", &MemoryStat::sunreclaim},
}};

// Inconsistent counts (a file cut short) give 0 rather than a wrapped-around figure.
uint64_t Minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

float Percent(uint64_t part, uint64_t whole) {
  return static_cast<float>(Ratio(static_cast<float>(part) * 100.0f, static_cast<float>(whole)));
}

}  // namespace

int64_t ToBytes(std::string_view unit) {
  if (EqualsLower(unit, "kb")) return 1024;
  if (EqualsLower(unit, "mb")) return 1048576;
  if (EqualsLower(unit, "gb")) return 1073741824;
  if (EqualsLower(unit, "tb")) return 1099511627776;
  return 1;
}

void ParseMemoryStat(Host& host, MemoryStat& m) {
  const std::optional<std::string> text = ReadText(host.Path("proc/meminfo"));
  if (!text) return;
  bool has_available = false;
  Lines lines(*text);
  std::string_view line;
  std::vector<std::string_view> f;
  while (lines.Next(line)) {
    SplitFields(line, f);
    if (f.size() < 2) continue;
    for (const Key& k : kKeys) {
      if (!EqualsLower(f[0], k.name)) continue;
      // Leaves only the key search: "MemTotal: 1000" without a unit is skipped and the total stays
      // 0.
      if (f.size() < 3) break;
      m.*k.field = static_cast<uint64_t>(ParseNumber(f[1])) * static_cast<uint64_t>(ToBytes(f[2]));
      // Records that the line was present, not that its value was nonzero, so an available figure
      // of 0 still selects the first formula below.
      has_available = has_available || k.field == &MemoryStat::available;
      break;
    }
  }
  // Without an available line, 1000 kB total, 100 free, 200 cached and 100 in buffers give 600 kB
  // used. Each subtraction stops at 0 by itself.
  m.used = has_available ? Minus(m.total, m.available)
                         : Minus(Minus(Minus(m.total, m.free), m.cached), m.buffers);
  m.used_percent = Percent(m.used, m.total);
  m.available_percent = has_available ? Percent(m.available, m.total) : 0;
  m.swap_used = Minus(m.swap_total, m.swap_free);
  m.swap_used_percent = static_cast<float>(
      Ratio(static_cast<double>(m.swap_used), static_cast<double>(m.swap_total)) * 100);
}

void ParseVmStat(Host& host, MemoryStat& m) {
  const std::optional<std::string> text = ReadText(host.Path("proc/vmstat"));
  if (!text) return;
  const int64_t now = host.env().unix_nanos();
  Lines lines(*text);
  std::string_view line;
  std::vector<std::string_view> f;
  while (lines.Next(line)) {
    SplitFields(line, f);
    // The whole field must match, which keeps "pgmajfault" out.
    if (f.empty() || !EqualsLower(f[0], "pgfault")) continue;
    const int64_t count = f.size() >= 2 ? ParseNumber(f[1]) : 0;
    // The previous reading has to be loaded before the Save below replaces it. On the first call
    // there is none and the rate stays as it was.
    if (std::shared_ptr<const VmstatRaw> prev = host.cache().Load<VmstatRaw>()) {
      const double faults = static_cast<double>(WrappingSub(count, prev->PageFaults));
      // The time difference is in nanoseconds: 2500 faults over 5e9 ns, times 1e9, is 500 per
      // second.
      m.page_faults =
          static_cast<float>(Ratio(faults, static_cast<double>(now - prev->Timestamp)) * 1e9);
    }
    // Reached only for a pgfault line, so a file without one keeps the older reading as the base
    // for the next rate.
    host.cache().Save(std::make_shared<const VmstatRaw>(VmstatRaw{now, count}));
  }
}

// Failure is not reported: a caller sees unreadable files only as zeros. Each call also moves the
// base of the page-fault rate, so two callers on one host shorten each other's interval.
common::pack::MemoryLinux GetMemoryUtil(Host& host) {
  MemoryStat s;
  ParseMemoryStat(host, s);
  ParseVmStat(host, s);
  common::pack::MemoryLinux m;
  m.Total = static_cast<int64_t>(s.total);
  m.Free = static_cast<int64_t>(s.free);
  m.Cached = static_cast<int64_t>(s.cached);
  m.Used = static_cast<int64_t>(s.used);
  m.Pused = s.used_percent;
  m.Available = static_cast<int64_t>(s.available);
  m.Pavailable = s.available_percent;
  m.Buffers = static_cast<int64_t>(s.buffers);
  m.Shared = static_cast<int64_t>(s.shared);
  m.SwapUsed = static_cast<int64_t>(s.swap_used);
  m.SwapPused = s.swap_used_percent;
  m.SwapTotal = static_cast<int64_t>(s.swap_total);
  m.PageFault = s.page_faults;
  m.Slab = static_cast<int64_t>(s.slab);
  m.SReclaimable = static_cast<int64_t>(s.sreclaimable);
  m.SUnreclaim = static_cast<int64_t>(s.sunreclaim);
  return m;
}

}  // namespace agent::osinfo
