#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::format {

// Go's strconv.ParseBool: "1", "t", "T", "TRUE", "true", "True" are true, "0", "f", "F", "FALSE",
// "false", "False" are false; any other text gives none.
std::optional<bool> ParseBool(std::string_view text);

// Go's strconv.ParseInt(text, 10, bits): an optional "+" or "-", then ASCII decimal digits only,
// whose value fits a signed integer of `bits` bits. None on bad syntax or a value out of range.
// REQUIRES: 1 <= bits <= 64.
std::optional<int64_t> ParseInt(std::string_view text, int bits);

}  // namespace platform::format
