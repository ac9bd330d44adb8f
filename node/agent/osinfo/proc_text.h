#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hmap/int_math.h"

namespace agent::osinfo {

// Helpers for the kernel's text files. Thread-safe.

inline constexpr size_t kMaxLine = 64 * 1024;
// Kernel text files are far smaller; the bound keeps a runaway file from filling memory.
inline constexpr size_t kMaxFile = 16 * 1024 * 1024;

// The file's content up to kMaxFile bytes; nullopt when it cannot be opened. A read error after
// the open ends the content there.
std::optional<std::string> ReadText(const std::string& path);

// Walks `text` line by line; a line longer than kMaxLine ends the walk, as it ends the reading.
// The views point into `text`, which must outlive them.
// Writes require external synchronization.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // False at the end. `line` is without its "\n".
  bool Next(std::string_view& line);

 private:
  std::string_view rest_;
};

// Splits at runs of blanks and tabs into `out` (cleared first); views into `line`.
void SplitFields(std::string_view line, std::vector<std::string_view>& out);

// A signed decimal; text that does not parse counts as 0, one beyond 64 bits as the nearest
// limit.
int64_t ParseNumber(std::string_view text);

// Sums, differences and products of figures from files wrap in two's complement rather than
// overflow: a file may hold any numbers at all.
using common::hmap::WrappingAdd;
using common::hmap::WrappingMul;
using common::hmap::WrappingSub;

// num / den, or 0 when den is 0, so that no infinite or undefined figure reaches the wire.
inline double Ratio(double num, double den) { return den == 0 ? 0 : num / den; }

}  // namespace agent::osinfo
