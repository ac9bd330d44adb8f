#include "node/agentlib/hexa32/hexa32.h"

#include <charconv>
#include <limits>

namespace agentlib::hexa32 {

namespace {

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
    if (word == "z8000000000000") return std::numeric_limits<int64_t>::min();
    return Magnitude(word.substr(1), &v) ? -v : 0;
  }
  std::string_view digits = word;
  if (digits[0] == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return v;
}

}  // namespace agentlib::hexa32
