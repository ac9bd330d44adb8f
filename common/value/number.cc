/*
 * Conversion and min/max helpers that settle NaN, signed zeros and out-of-range input by explicit
 * checks before a plain cast or comparison decides.
 */
#include "common/value/number.h"

#include <cmath>
#include <limits>

namespace common::value {

int64_t TruncateToLong(double v) {
  // 2^63 is exactly representable; every double below it and at or above -2^63 truncates safely.
  constexpr double kTwo63 = 9223372036854775808.0;
  // NaN needs its own test because it fails both range comparisons.
  if (std::isnan(v) || v >= kTwo63 || v < -kTwo63) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(v);
}

double IeeeMin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (a == b) {
    // Zeros of either sign compare equal, so the sign bit picks: (+0, -0) gives -0.
    return std::signbit(a) ? a : b;
  }
  return a < b ? a : b;
}

double IeeeMax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (a == b) {
    return std::signbit(a) ? b : a;
  }
  return a > b ? a : b;
}

}  // namespace common::value
