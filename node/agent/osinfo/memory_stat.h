#pragma once

#include <cstdint>
#include <string_view>

#include "common/pack/system_records.h"
#include "node/agent/osinfo/host.h"

namespace agent::osinfo {

// The byte factor of a /proc/meminfo unit, compared in lower case: "kb" 1024, "mb", "gb", "tb"
// binary, anything else 1.
int64_t ToBytes(std::string_view unit);

// The memory reading: byte counts, shares in percent, page faults per second.
struct MemoryStat {
  uint64_t total = 0, free = 0, buffers = 0, cached = 0, used = 0;
  float used_percent = 0;
  uint64_t available = 0;
  float available_percent = 0;
  uint64_t shared = 0, swap_total = 0, swap_free = 0, swap_used = 0;
  float swap_used_percent = 0;
  float page_faults = 0;
  uint64_t slab = 0, sreclaimable = 0, sunreclaim = 0;
};

// /proc/meminfo into `m`; all zero when it cannot be opened. A recognised line without a unit is
// skipped. Used is total - available, or total - free - cached - buffers without an available
// line (whose share is then 0); shares of a zero total are 0.
void ParseMemoryStat(Host& host, MemoryStat& m);

// The page-fault rate from /proc/vmstat against the previous reading (0 on the first), which
// this reading replaces. An unreadable file leaves the rate 0 and the previous reading in place.
void ParseVmStat(Host& host, MemoryStat& m);

// Both readings as the pack record.
common::pack::MemoryLinux GetMemoryUtil(Host& host);

}  // namespace agent::osinfo
