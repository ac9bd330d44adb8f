#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace common::util::lang {

// The names of event levels, {30 "CRITICAL", 20 "WARNING", 10 "INFO", 0 "NONE"}; other levels
// are absent. Built on first use and read-only afterwards, so thread-safe.
const std::map<int32_t, std::string>& EventLevelName();

// The reverse of EventLevelName: each name to its level; other names are absent. Thread-safe.
const std::map<std::string, int32_t, std::less<>>& EventLevelValue();

}  // namespace common::util::lang
