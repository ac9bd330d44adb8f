#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::kube {

// The instant of the API's time text in Unix nanoseconds: RFC 3339 ("2024-03-01T10:20:30Z", an
// optional fraction whose first nine digits count, and "Z" or a "+hh:mm" offset), each field
// unsigned digits within its range (the day within its month, no leap second). None for any
// other text, and for an instant that 64-bit nanoseconds cannot hold (before 1677-09-21 or after
// 2262-04-11). The text's offset from UTC goes to `offset_seconds` when it is given.
std::optional<int64_t> ParseApiTimeNanos(std::string_view text, int* offset_seconds = nullptr);

// ParseApiTimeNanos as a time point of the system clock.
std::optional<std::chrono::system_clock::time_point> ParseApiTime(std::string_view text);

}  // namespace platform::kube
