/*
 * Builds JSON by appending to one string, with a stack of open containers deciding where commas
 * go. The value methods call BeforeValue first, which either uses up the mark left by Key or
 * separates the value from the one before it. EndArray can cut the text back to the opening
 * bracket to turn an empty array into null. A non-finite float leaves null in the text and an
 * error that Take returns, after which the writer starts afresh.
 */
#include "platform/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/format/strconv.h"

namespace platform::json {

namespace {

template <typename T>
void AppendDecimal(std::string& out, T v) {
  // The longest 64-bit values, "-9223372036854775808" and "18446744073709551615", take 20
  // characters each, so the conversion cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += format::HexDigit(code >> shift);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes there are not
// valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  uint32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, min = 0x80, rune = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, min = 0x800, rune = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, min = 0x10000, rune = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: c2 b5 gives (0x02 << 6) | 0x35 = 0xb5.
    rune = (rune << 6) | (b & 0x3f);
  }
  // The lead-byte ranges already exclude c0 and c1; this catches the longer overlong forms, such
  // as e0 80 af (0x2f, below 0x800), and surrogates such as ed a0 80 (0xd800).
  if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return 0;
  return len;
}

// Lays out the shortest round-trip digits of v the way the answers need them: exponent form
// outside 1e-6..1e21, with no padding of a negative exponent ("1e-7").
template <typename T>
std::string FormatFloat(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const T abs = std::fabs(v);
  const bool exponent_form =
      abs != 0 && (abs < static_cast<T>(1e-6) || abs >= static_cast<T>(1e21));
  const format::ShortestDecimal d = format::ShortestDigits(v, std::is_same_v<T, float>);
  return exponent_form ? format::ExponentNotation(d, 1) : format::FixedNotation(d);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t rune = 0;
    const size_t len = DecodeRune(s, i, rune);
    if (len == 0) {
      out += "\\ufffd";
      // Moves on by a single byte, so a truncated e2 82 gives two replacements and a valid
      // character right after a bad byte is kept.
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      AppendUnicodeEscape(out, rune);
      i += len;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  out += '"';
}

std::string FormatFloat32(float v) { return FormatFloat(v); }
std::string FormatFloat64(double v) { return FormatFloat(v); }

void Writer::BeforeValue() {
  // Key has already placed the comma for this member, so its value must not add another.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
}

Writer& Writer::BeginObject() {
  BeforeValue();
  levels_.push_back({false, true, empty_list_, out_.size()});
  out_ += '{';
  return *this;
}

Writer& Writer::EndObject() {
  if (!levels_.empty()) levels_.pop_back();
  out_ += '}';
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  if (!levels_.empty()) {
    if (!levels_.back().empty) out_ += ',';
    levels_.back().empty = false;
  }
  AppendQuoted(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::BeginArray() { return BeginArray(empty_list_); }

Writer& Writer::BeginArray(EmptyList empty_list) {
  BeforeValue();
  // The position is taken after BeforeValue, so it is that of the bracket itself; EndArray's cut
  // then leaves a preceding comma or key in place.
  levels_.push_back({true, true, empty_list, out_.size()});
  out_ += '[';
  return *this;
}

Writer& Writer::EndArray() {
  if (levels_.empty()) {
    out_ += ']';
    return *this;
  }
  // Copied because pop_back destroys the entry that the lines below still read.
  const Level level = levels_.back();
  levels_.pop_back();
  if (level.empty && level.empty_list == EmptyList::kNull) {
    // With the null form, {"list":[ is cut back to {"list": and then gets null.
    out_.resize(level.open_at);
    out_ += "null";
  } else {
    out_ += ']';
  }
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  BeforeValue();
  AppendDecimal(out_, v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  BeforeValue();
  AppendDecimal(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Float32(float v) { return Float(FormatFloat32(v), std::isfinite(v)); }

Writer& Writer::Float64(double v) { return Float(FormatFloat64(v), std::isfinite(v)); }

Writer& Writer::Float(const std::string& text, bool finite) {
  BeforeValue();
  if (!finite) {
    // The first failure is kept: NaN followed by +Inf reports NaN.
    if (error_.empty()) error_ = "json: unsupported value: " + text;
    // The null keeps commas and nesting regular while the caller goes on writing.
    out_ += "null";
    return *this;
  }
  out_ += text;
  return *this;
}

Writer& Writer::Time(const Timestamp& t) {
  BeforeValue();
  out_ += '"';
  out_ += t.Rfc3339();
  out_ += '"';
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  BeforeValue();
  out_ += json;
  return *this;
}

base::Result<std::string> Writer::Take() {
  std::string out = std::move(out_);
  // A moved-from string has an unspecified value, so it is cleared explicitly before reuse.
  out_.clear();
  levels_.clear();
  after_key_ = false;
  if (!error_.empty()) {
    base::Error err(std::move(error_));
    error_.clear();
    return err;
  }
  return out;
}

}  // namespace platform::json
