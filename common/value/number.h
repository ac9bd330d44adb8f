#pragma once

#include <cstdint>

namespace common::value {

// The one conversion from a floating-point number to a signed 64-bit integer used by the values,
// the summaries and the packs' getters: truncation toward zero, and NaN or any number outside
// the range of int64 (2^63 included) gives INT64_MIN. A plain cast would be undefined there.
int64_t TruncateToLong(double v);

// IEEE 754 minimum and maximum: a NaN on either side gives NaN, and -0 sorts below +0.
// std::min, std::max and std::fmin do not propagate NaN, so the summaries use these.
double IeeeMin(double a, double b);
double IeeeMax(double a, double b);

}  // namespace common::value
