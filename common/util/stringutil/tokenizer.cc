#include "common/util/stringutil/tokenizer.h"

#include <algorithm>
#include <bitset>
#include <cstdint>

namespace common::util::stringutil {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  size_t width;
};

// Decodes the code point at the front of s (REQUIRES: s is not empty). An invalid sequence
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, truncated) decodes as
// U+FFFD one byte wide, so every byte of the text is scanned exactly once.
Decoded DecodeFront(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xC2 || b0 > 0xF4) return {kReplacement, 1};
  const size_t width = b0 >= 0xF0 ? 4 : (b0 >= 0xE0 ? 3 : 2);
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t cp = b0 & (0x7F >> width);
  if (s.size() < width) return {kReplacement, 1};
  for (size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < kMinimum[width] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {kReplacement, 1};
  }
  return {cp, width};
}

// The delimiter set. ASCII-only sets are matched byte by byte: no byte of a multi-byte or
// invalid sequence can then be a member.
class DelimiterSet {
 public:
  explicit DelimiterSet(std::string_view delimiters) {
    while (!delimiters.empty()) {
      const Decoded d = DecodeFront(delimiters);
      if (d.code_point < 0x80) {
        ascii_.set(d.code_point);
      } else {
        others_.push_back(d.code_point);
      }
      delimiters.remove_prefix(d.width);
    }
  }

  bool AsciiOnly() const { return others_.empty(); }
  bool HasAscii(uint8_t b) const { return b < 0x80 && ascii_.test(b); }
  bool Has(char32_t cp) const {
    return cp < 0x80 ? ascii_.test(cp)
                     : std::find(others_.begin(), others_.end(), cp) != others_.end();
  }

 private:
  std::bitset<128> ascii_;
  std::vector<char32_t> others_;
};

}  // namespace

std::vector<std::string> Tokenizer(std::string_view text, std::string_view delimiters) {
  if (text.empty() || delimiters.empty()) return {std::string(text)};
  const DelimiterSet set(delimiters);
  std::vector<std::string> fields;
  size_t field_start = 0;
  size_t pos = 0;
  const auto end_field = [&](size_t at) {
    if (at > field_start) fields.emplace_back(text.substr(field_start, at - field_start));
  };
  while (pos < text.size()) {
    size_t width = 1;
    bool is_delimiter;
    if (set.AsciiOnly()) {
      is_delimiter = set.HasAscii(static_cast<uint8_t>(text[pos]));
    } else {
      const Decoded d = DecodeFront(text.substr(pos));
      is_delimiter = set.Has(d.code_point);
      width = d.width;
    }
    if (is_delimiter) {
      end_field(pos);
      field_start = pos + width;
    }
    pos += width;
  }
  end_field(pos);
  return fields;
}

}  // namespace common::util::stringutil
