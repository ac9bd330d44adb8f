#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::format {

// Go's strconv.ParseBool: "1", "t", "T", "TRUE", "true", "True" are true, "0", "f", "F", "FALSE",
// "false", "False" are false; any other text gives none.
std::optional<bool> ParseBool(std::string_view text);

// Go's strconv.ParseInt(text, 10, bits): an optional "+" or "-", then ASCII decimal digits only,
// whose value fits a signed integer of `bits` bits. None on bad syntax or a value out of range.
// REQUIRES: 1 <= bits <= 64.
std::optional<int64_t> ParseInt(std::string_view text, int bits);

// The shortest decimal digits that read back to the same finite value at its width (float when
// `is_32bit`): the value is the digits with a point after the first, times 10^exponent. Zero has
// the digits "0" and the exponent 0.
// Writes require external synchronization.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
// REQUIRES: v is finite.
ShortestDecimal ShortestDigits(double v, bool is_32bit);
// Plain notation: "-0.0015", "1500", "1.5".
std::string FixedNotation(const ShortestDecimal& d);
// Exponent notation with at least `min_exponent_digits` exponent digits: "1.5e+06" with 2,
// "1e-7" with 1.
std::string ExponentNotation(const ShortestDecimal& d, int min_exponent_digits);

// The hexadecimal digit of the low four bits of v.
inline char HexDigit(unsigned v, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 0xf];
}

// Percent-encodes every byte but the unreserved ones of URIs (letters, digits, "-._~"), with
// upper-case digits: fit for a path segment or a query value.
std::string PercentEncode(std::string_view text);

// The value of a hexadecimal digit of either case, or -1 for any other character.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace platform::format
