#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common::list {

// The conversions between the element types of the column lists. Parses raise
// common::util::Exception " Parse error string(" + text + ") to " + `target`.

// Decimal digits with an optional sign and nothing else; out of the 64-bit range raises.
int64_t ParseInteger(std::string_view text, std::string_view target);
// Decimal and exponent forms, "inf", "infinity" and "nan" in any case, with an optional sign;
// a value beyond the type's range raises.
float ParseFloat32(std::string_view text);
double ParseFloat64(std::string_view text);

// Truncated toward zero; a NaN or a value outside the 64-bit range gives INT64_MIN.
int64_t TruncateToInt64(double v);

// Fixed-point with exactly six decimals, or "NaN", "+Inf", "-Inf".
std::string FixedSix(double v);

}  // namespace common::list
