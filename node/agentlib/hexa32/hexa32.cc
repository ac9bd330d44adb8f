/*
 * Turns one word of text into a signed 64-bit number, choosing radix 32 or decimal by the first
 * character. A failure has no signal of its own: it gives 0, just as a real zero does.
 */
#include "node/agentlib/hexa32/hexa32.h"

#include <limits>

#include "platform/format/strconv.h"

namespace agentlib::hexa32 {

namespace {

// Letters past v give 32 to 35 and carry into the next place, so "xz" is 35; other characters
// count as 0, so "x-1" is 1.
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

// The radix-32 magnitude of `s`, or false when it exceeds the largest signed 64-bit number.
bool Magnitude(std::string_view s, int64_t* out) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(Digit(c));
    // Tested before multiplying, since afterwards the value could already have passed kMax.
    if (v > (kMax - d) / 32) return false;
    v = v * 32 + d;
  }
  *out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

int64_t ToLong32(std::string_view word) {
  if (word.empty()) return 0;
  int64_t v = 0;
  if (word[0] == 'x') return Magnitude(word.substr(1), &v) ? v : 0;
  if (word[0] == 'z') {
    // This magnitude is 2^63, one more than kMax, so Magnitude would refuse it and the result
    // would be 0.
    if (word == "z8000000000000") return std::numeric_limits<int64_t>::min();
    return Magnitude(word.substr(1), &v) ? -v : 0;
  }
  return platform::format::ParseInt(word, 64).value_or(0);
}

}  // namespace agentlib::hexa32
