/*
 * Converts between text and numbers by hand where the rules must match Go's strconv, and
 * percent-encodes bytes for URIs. Floats go through two stages: ShortestDigits splits a value into
 * sign, digits and exponent, and the two notation functions lay those parts out without rounding
 * again.
 */
#include "platform/format/strconv.h"

#include <charconv>

namespace platform::format {

std::string PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Bytes above 0x7F may be negative as char, which would upset the range checks and the shift.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += {'%', HexDigit(c >> 4, true), HexDigit(c, true)};
    }
  }
  return out;
}

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseInt(std::string_view text, int bits) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude of the most negative value; the most positive one is a step below it.
  const uint64_t limit = uint64_t{1} << (bits - 1);
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never exceeds the limit or wraps. With 8 bits the limit is
    // 128: after 12, the digit 8 passes since (128 - 8) / 10 is 12, but 9 fails since (128 - 9) /
    // 10 is 11. The first test keeps the subtraction from wrapping when the limit is below 9.
    if (digit > limit || v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  if (!negative && v == limit) return std::nullopt;
  // Negating as unsigned keeps the most negative 64-bit value free of signed overflow.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

ShortestDecimal ShortestDigits(double v, bool is_32bit) {
  char buf[64];
  const std::to_chars_result res =
      is_32bit ? std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v), std::chars_format::scientific)
               : std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  ShortestDecimal d;
  d.negative = sci.front() == '-';
  if (d.negative) sci.remove_prefix(1);
  const size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  // std::from_chars rejects a leading plus but accepts a minus, so only the plus is skipped:
  // "-1.5e-03" gives the digits "15" and the exponent -3.
  const std::string_view exp = sci.substr(e + (sci[e + 1] == '+' ? 2 : 1));
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  if (d.digits == "0") d.exponent = 0;
  return d;
}

std::string FixedNotation(const ShortestDecimal& d) {
  std::string out = d.negative ? "-" : "";
  // For the digits "15", exponent 3 puts the point at 4 and pads to "1500", exponent 0 puts it at
  // 1 for "1.5", and exponent -3 puts it at -2 for "0.0015".
  const int point = d.exponent + 1;  // digits before the decimal point
  const size_t n = d.digits.size();
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += d.digits;
  } else if (static_cast<size_t>(point) >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(point) - n, '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(d.digits, static_cast<size_t>(point));
  }
  return out;
}

// Needs at least one digit, which a default-built ShortestDecimal lacks. The minimum only pads the
// exponent and never cuts it, so -100 stays "e-100" with a minimum of 2.
std::string ExponentNotation(const ShortestDecimal& d, int min_exponent_digits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  const std::string exp = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  if (static_cast<int>(exp.size()) < min_exponent_digits) {
    out.append(static_cast<size_t>(min_exponent_digits) - exp.size(), '0');
  }
  return out + exp;
}

}  // namespace platform::format
