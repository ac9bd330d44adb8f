/*
 * Splits and parses the small texts found under /proc. The parsers return nullopt for text they do
 * not accept, except ParseInt64OrZero, which always yields a number.
 */
#include "node/nodeprobe/tools/osinfo/text.h"

#include <charconv>
#include <limits>

#include "platform/format/strconv.h"

namespace nodeprobe::osinfo {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Searches for the last parenthesis because a process name may itself hold blanks and parentheses:
// "7 (a) b) S 1" gives "S" and "1". The state is therefore at index 0, and stat field n at index n
// - 3.
std::vector<std::string_view> StatFieldsAfterName(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return {};
  return Fields(stat.substr(close + 1));
}

// Keeps empty pieces: "a::b" split at ':' gives three, and an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::optional<uint64_t> ParseUint64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!AllDigits(text)) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits alone can still exceed 64 bits, which from_chars reports through ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  return platform::format::ParseInt(text, 64);
}

std::optional<int64_t> ParseProcessId(std::string_view name) {
  // Turns away signs, so "+7" is not taken for a process directory.
  if (!AllDigits(name)) return std::nullopt;
  return ParseInt64(name);
}

int64_t ParseInt64OrZero(std::string_view text) {
  if (std::optional<int64_t> v = ParseInt64(text)) return *v;
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!AllDigits(digits)) return 0;
  // A well-formed number that ParseInt64 refused is out of range, so it is clamped by its sign.
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace nodeprobe::osinfo
