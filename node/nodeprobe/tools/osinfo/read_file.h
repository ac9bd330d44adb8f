#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace nodeprobe::osinfo {

// Reads a file whole, in 4096-byte reads, while the remaining `limit` is above zero. Every read
// asks for a full 4096 bytes, so the result can pass `limit` by up to 4095 bytes: a caller
// recognises a file that reached the limit by a size at or above it.
// Only the open error is reported; a failing read ends the data as if the file had ended, and
// an empty file gives an empty text.
// Thread-safe.
[[nodiscard]] base::Result<std::string> ReadFile(const std::string& path, int64_t limit);

}  // namespace nodeprobe::osinfo
