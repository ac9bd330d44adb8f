#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace agent::counter {

// Reads <root>/proc/meminfo of the agent itself and delivers ("memtotal", bytes) for the line
// whose first field is "memtotal:" in any case: field 1 times osinfo::ToBytes of field 2 (1 without
// a unit). Fails only when the file cannot be opened; callers then keep 0.
base::Status parseMemoryStat(const std::function<void(std::string_view, int64_t)>& deliver,
                             const std::string& root = "/");

// The memory total of parseMemoryStat, 0 when it cannot be read.
int64_t TotalMemory(const std::string& root = "/");

// The number of processors the agent process may run on (at least 1).
int AvailableCpus();

}  // namespace agent::counter
