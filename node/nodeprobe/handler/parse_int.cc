/*
 * Parses signed 64-bit integers whose prefix selects the base. ParseIntAnyBase strips the sign and
 * prefix, adds up the digits while skipping underscores, and judges underscore placement and
 * overflow only after the loop. That order fixes which error wins: a bad digit or misplaced
 * underscore reports invalid syntax even when the value is also too large.
 */
#include "node/nodeprobe/handler/parse_int.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace nodeprobe::handler {
namespace {

// Control and non-ASCII bytes become \xNN, a tab for instance \x09, which keeps the message
// printable.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

base::Error Failure(std::string_view text, const char* why) {
  return base::Error("strconv.ParseInt: parsing " + Quote(text) + ": " + why);
}

// Underscores may only sit between digits, or right after a base prefix.
bool UnderscoresOk(std::string_view s) {
  // Class of the last character: '^' start, '0' digit or prefix, '_' underscore, '!' other. "0x_1"
  // passes because the prefix counts as a digit; "_1" and "1__2" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && std::strchr("bBoOxX", s[1])) {
    i = 2;
    saw = '0';
    hex = s[1] == 'x' || s[1] == 'X';
  }
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i])) ||
        (hex && std::isxdigit(static_cast<unsigned char>(s[i])))) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

base::Result<int64_t> ParseIntAnyBase(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Failure(text, "invalid syntax");
  unsigned base = 10;
  if (s[0] == '0') {
    base = 8;
    // A prefix needs something after it. "0x" alone is read as octal, where 'x' has the value 33
    // and is refused; "0" leaves no digits and gives 0.
    if (s.size() >= 3 && std::strchr("bBoOxX", s[1])) {
      base = (s[1] == 'b' || s[1] == 'B') ? 2 : (s[1] == 'o' || s[1] == 'O') ? 8 : 16;
      s.remove_prefix(2);
    } else {
      s.remove_prefix(1);
    }
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return Failure(text, "invalid syntax");
    // Checked before multiplying, so n cannot wrap. After an overflow the loop goes on only to
    // find bad digits.
    if (n > (limit - d) / base) overflow = true;
    if (!overflow) n = n * base + d;
  }
  if (underscores && !UnderscoresOk(text)) return Failure(text, "invalid syntax");
  if (overflow) return Failure(text, "value out of range");
  // Negating as unsigned lets 2^63 become the smallest int64_t without signed overflow.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

}  // namespace nodeprobe::handler
