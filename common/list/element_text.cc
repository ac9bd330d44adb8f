/*
 * Converts list elements between text and numbers. Parsing is strict: the whole text must be one
 * number in range, with an optional leading plus, or an exception quotes the text and the target
 * type. Conversions out of a double never raise, but give fixed results for NaN and infinities.
 */
#include "common/list/element_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/util/error.h"

namespace common::list {
namespace {

[[noreturn]] void RaiseParse(std::string_view text, std::string_view target) {
  throw util::Exception(fmt::format(" Parse error string({}) to {}", text, target));
}

template <typename F>
F ParseFloat(std::string_view text, std::string_view target) {
  std::string_view digits = text;
  // from_chars takes a leading minus only.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // Otherwise "+-5" would lose its plus and parse as -5.
    if (!digits.empty() && digits.front() == '-') RaiseParse(text, target);
  }
  F v{};
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  // Checking end as well refuses trailing characters, such as the x in "1.5x".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    RaiseParse(text, target);
  }
  return v;
}

}  // namespace

// Takes base 10 only; "1.5" and values beyond int64 raise.
int64_t ParseInteger(std::string_view text, std::string_view target) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') RaiseParse(text, target);
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    RaiseParse(text, target);
  }
  return v;
}

float ParseFloat32(std::string_view text) { return ParseFloat<float>(text, "float32"); }

double ParseFloat64(std::string_view text) { return ParseFloat<double>(text, "float64"); }

int64_t TruncateToInt64(double v) {
  // 2^63 is exact as a double; anything at or above it, below -2^63, or NaN has no int64.
  constexpr double kLimit = 9223372036854775808.0;
  // Negated so that NaN, which fails both comparisons, lands here too; casting such values would
  // be undefined behavior.
  if (!(v < kLimit && v >= -kLimit)) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(v);
}

std::string FixedSix(double v) {
  // Handled separately because fmt would print "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", v);
}

}  // namespace common::list
