#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tools::util {

// The event status names {1 "ON", 2 "OFF", 4 "DISABLED", 8 "ACKNOWLEDGE"}, beside the event level
// tables of common::util::lang. Built on first use and read-only afterwards, so thread-safe.
const std::map<int32_t, std::string>& EventStatusName();

// The reverse of EventStatusName. Thread-safe.
const std::map<std::string, int32_t, std::less<>>& EventStatusValue();

}  // namespace tools::util
