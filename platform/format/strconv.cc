#include "platform/format/strconv.h"

namespace platform::format {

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
    if (digit > limit || v > (limit - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  if (!negative && v == limit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace platform::format
