#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace nodeprobe::handler {

// A signed 64-bit integer whose base comes from its prefix: "0x"/"0X" hexadecimal, "0o"/"0O" or
// a bare leading "0" octal, "0b"/"0B" binary, else decimal; an optional sign, and "_" between
// digits. Fails with `strconv.ParseInt: parsing "<text>": invalid syntax` (or `value out of
// range`), the wording the log route's callers know.
[[nodiscard]] base::Result<int64_t> ParseIntAnyBase(std::string_view text);

}  // namespace nodeprobe::handler
