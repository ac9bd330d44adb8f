#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace common::util::iputil {

// The dotted decimal text of an IPv4 address held as bytes: the first four bytes as unsigned
// numbers joined by "." (bytes after the fourth are ignored). An absent or empty address gives
// "0.0.0.0"; a shorter one is read as if zero bytes followed it. Thread-safe.
std::string ToString(std::optional<std::span<const uint8_t>> address);

}  // namespace common::util::iputil
