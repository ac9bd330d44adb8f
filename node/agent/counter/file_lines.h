#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "common/util/stringutil/fields.h"

namespace agent::counter {

// Longest line the readers take; a longer line ends the file quietly, as the kernel's files
// never hold one.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// Reads the file whole (through one open, bounded to a few MiB) and calls `f` for every line
// without its "\n". Fails only when the file cannot be opened, with the text
// "open <path>: <reason>". The views are valid during the call; `f` must not call ForEachLine.
base::Status ForEachLine(const std::string& path, const std::function<void(std::string_view)>& f);

// The line split at runs of white space, into `out` (cleared first).
using common::util::stringutil::SplitFields;

// A decimal signed 64-bit number; 0 when the text is not one (out of range included).
int64_t ParseNumber(std::string_view text);

// `path` under `prefix`: an empty prefix leaves the path as it is (relative stays relative),
// otherwise one "/" joins them.
std::string JoinUnder(std::string_view prefix, std::string_view path);

// The text of a failed file operation: "<op> <path>: <lower-case system reason>".
std::string PathError(std::string_view op, std::string_view path, int err);

}  // namespace agent::counter
