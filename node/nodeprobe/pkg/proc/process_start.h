#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nodeprobe::proc {

// The start time of a process in clock ticks after boot (field 22 of its stat file). A PID names
// a process only while it lives; the PID with this time names one process for good, so a cached
// PID whose start time still matches is the process it was.
std::optional<uint64_t> StartTimeOfStat(std::string_view stat);

// The start time of `pid` from <host_prefix>/proc/<pid>/stat; none when the process is gone or
// the file does not parse.
std::optional<uint64_t> ProcessStartTime(const std::string& host_prefix, int64_t pid);

}  // namespace nodeprobe::proc
