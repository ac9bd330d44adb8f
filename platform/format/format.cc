/*
 * Formats typed arguments into text in the style of Go's fmt package. SprintfArgs parses each
 * directive into a Spec and passes it with the next argument to Format, which picks a routine by
 * verb and argument kind; SprintArgs and SprintlnArgs skip the parsing and use Default with an
 * empty Spec. Most routines finish in Pad, which applies the width. Mistakes in a format do not
 * fail the call but show up in the output as "%!" markers. ErrorfArgs builds on SprintfArgs and
 * can keep the cause of an error as a separate object.
 */
#include "platform/format/format.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/format/strconv.h"

namespace platform::format {

namespace {

// One parsed directive. A width or precision of -1 means none was given, which differs from an
// explicit 0: "%.0f" prints no decimals, while "%f" prints six.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

// Bounds widths and precisions written in a format so a typo cannot ask for gigabytes.
constexpr int kMaxWidth = 4096;

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped, so a two-byte "é" counts
    // as one.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Width is counted in runes and never truncates. The minus flag wins over zero. Zeros go behind a
// leading sign, so -42 with "%06d" becomes "-00042" and not "000-42".
std::string Pad(std::string s, const Spec& spec, bool numeric) {
  if (spec.width < 0) return s;
  size_t runes = RuneCount(s);
  if (runes >= static_cast<size_t>(spec.width)) return s;
  size_t n = spec.width - runes;
  if (spec.minus) return s + std::string(n, ' ');
  if (spec.zero && numeric) {
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    s.insert(at, n, '0');
    return s;
  }
  return std::string(n, ' ') + s;
}

// Writes from the end of the buffer backwards, lowest digit first. The loop body runs at least
// once, so 0 gives "0". The largest 64-bit value needs 20 decimal digits, which fits.
std::string Digits(uint64_t v, int base, bool upper) {
  char buf[24];
  char* p = buf + sizeof(buf);
  do {
    *--p = HexDigit(static_cast<unsigned>(v % base), upper);
    v /= base;
  } while (v != 0);
  return std::string(p, buf + sizeof(buf));
}

// Precision is the minimum count of digits, and giving one turns zero padding off: 7 with "%08.3d"
// becomes "007" behind five spaces. A precision of 0 prints the value 0 as no digits at all.
std::string Integer(bool negative, uint64_t magnitude, const Spec& spec) {
  int base = (spec.verb == 'x' || spec.verb == 'X') ? 16 : 10;
  std::string digits = Digits(magnitude, base, spec.verb == 'X');
  if (spec.precision >= 0) {
    if (spec.precision == 0 && magnitude == 0) digits.clear();
    if (digits.size() < static_cast<size_t>(spec.precision)) {
      digits.insert(0, spec.precision - digits.size(), '0');
    }
  }
  std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  Spec pad = spec;
  if (spec.precision >= 0) pad.zero = false;
  return Pad(sign + digits, pad, true);
}

std::string NonFinite(double v, const Spec& spec) {
  std::string s = std::isnan(v) ? (spec.plus ? "+NaN" : "NaN") : v > 0 ? "+Inf" : "-Inf";
  Spec pad = spec;
  // Zeros in front of a word would be misleading, so "%06f" of positive infinity is padded with
  // spaces to "  +Inf".
  pad.zero = false;
  return Pad(s, pad, false);
}

std::string Signed(std::string s, double v, const Spec& spec) {
  // Tests the sign bit and not `v < 0`, because negative zero already carries its '-' in the text
  // and must not get a second sign.
  if (!std::signbit(v)) {
    if (spec.plus) {
      s.insert(0, 1, '+');
    } else if (spec.space) {
      s.insert(0, 1, ' ');
    }
  }
  return Pad(std::move(s), spec, true);
}

std::string Fixed(double v, const Spec& spec) {
  if (!std::isfinite(v)) return NonFinite(v, spec);
  int precision = spec.precision < 0 ? 6 : spec.precision;
  // The largest double has 309 digits before the point; with sign, point and the requested
  // decimals the result fits, which is why the conversion's error code is not consulted.
  std::string buf(330 + precision, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, precision);
  buf.resize(res.ptr - buf.data());
  return Signed(std::move(buf), v, spec);
}

std::string Shortest(double v, bool is_32bit, const Spec& spec) {
  if (!std::isfinite(v)) return NonFinite(v, spec);
  return Signed(FormatFloatShortest(v, is_32bit), v, spec);
}

std::string BadVerb(const Arg& a, char verb);

std::string Format(const Arg& a, const Spec& spec);

// The directive applies to each item and not to the list as a whole: "%3d" over 1 and 2 gives "[
// 1   2]".
std::string List(const Arg& a, const Spec& spec) {
  std::string out = "[";
  const auto& items = a.AsList();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += Format(items[i], spec);
  }
  out += ']';
  return out;
}

std::string Text(std::string_view text, const Spec& spec) {
  if (spec.verb == 'x' || spec.verb == 'X') {
    std::string out;
    // Setting bit 8 forces three hex digits, and dropping the first leaves exactly two: byte 0x0a
    // becomes 0x10a, then "0a".
    for (unsigned char c : text) out += Digits(c | 0x100, 16, spec.verb == 'X').substr(1);
    return Pad(out, spec, false);
  }
  if (spec.precision >= 0) {
    size_t bytes = 0;
    size_t runes = 0;
    // Precision counts runes, and each step takes a lead byte with its continuation bytes, so a
    // character is never split: "%.2s" of "héllo" keeps three bytes, "hé".
    while (bytes < text.size() && runes < static_cast<size_t>(spec.precision)) {
      ++bytes;
      while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
      ++runes;
    }
    text = text.substr(0, bytes);
  }
  return Pad(std::string(text), spec, false);
}

std::string Default(const Arg& a, const Spec& spec) {
  switch (a.kind()) {
    case Arg::Kind::kNil:
      return Pad("<nil>", spec, false);
    case Arg::Kind::kBool:
      return Pad(a.AsBool() ? "true" : "false", spec, false);
    case Arg::Kind::kInt: {
      int64_t v = a.AsInt();
      // Negation is done on the unsigned value because the lowest int64_t has no positive
      // counterpart; this way it yields 9223372036854775808 without signed overflow.
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      Spec dec = spec;
      dec.verb = 'd';
      return Integer(v < 0, magnitude, dec);
    }
    case Arg::Kind::kUint: {
      Spec dec = spec;
      dec.verb = 'd';
      return Integer(false, a.AsUint(), dec);
    }
    case Arg::Kind::kFloat:
      return Shortest(a.AsFloat(), a.Is32Bit(), spec);
    case Arg::Kind::kText:
    case Arg::Kind::kError:
    case Arg::Kind::kStringer:
      return Text(a.AsText(), spec);
    case Arg::Kind::kList:
      return List(a, spec);
  }
  return {};
}

std::string Format(const Arg& a, const Spec& spec) {
  using K = Arg::Kind;
  K kind = a.kind();
  // Lists are taken apart before the verb is checked, so a verb that does not fit is reported per
  // item. Only 'T' looks at the list itself.
  if (kind == K::kList && spec.verb != 'T') return List(a, spec);
  switch (spec.verb) {
    case 'v':
      return Default(a, spec);
    case 'T':
      return Pad(a.TypeName(), spec, false);
    case 's':
      if (kind == K::kText || kind == K::kError || kind == K::kStringer) return Text(a.AsText(), spec);
      break;
    case 'w':
      if (kind == K::kError) return Text(a.AsText(), spec);
      break;
    case 'd':
    case 'x':
    case 'X':
      if (kind == K::kInt) {
        int64_t v = a.AsInt();
        return Integer(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), spec);
      }
      if (kind == K::kUint) return Integer(false, a.AsUint(), spec);
      if (spec.verb != 'd' && (kind == K::kText || kind == K::kError || kind == K::kStringer)) {
        return Text(a.AsText(), spec);
      }
      break;
    case 'f':
    case 'F':
      if (kind == K::kFloat) return Fixed(a.AsFloat(), spec);
      break;
    case 't':
      if (kind == K::kBool) return Pad(a.AsBool() ? "true" : "false", spec, false);
      break;
    default:
      break;
  }
  return BadVerb(a, spec.verb);
}

// Renders a mismatch of verb and argument, such as "%!d(<type>=abc)" for a text given to "%d". The
// value is printed with a fresh Spec, whose verb 'v' accepts every kind, so this cannot lead back
// here.
std::string BadVerb(const Arg& a, char verb) {
  std::string out = "%!";
  out += verb;
  out += '(';
  if (a.kind() == Arg::Kind::kNil) {
    out += "<nil>";
  } else {
    out += a.TypeName();
    out += '=';
    out += Default(a, Spec{});
  }
  out += ')';
  return out;
}

// Reads a decimal number of at most kMaxWidth at format[i...]; returns -1 when none is there.
int ReadNumber(std::string_view format, size_t& i) {
  if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
  int n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Clamping at every digit keeps `n` from overflowing however long the number is, while the
    // loop still consumes all its digits: "99999" gives 4096.
    n = std::min(kMaxWidth, n * 10 + (format[i] - '0'));
    ++i;
  }
  return n;
}

}  // namespace

std::string Arg::Demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. A name it
  // cannot decode is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string FormatFloatShortest(double v, bool is_32bit) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const ShortestDecimal d = ShortestDigits(v, is_32bit);
  // Go's %v: exponent form when the exponent is below -4 or at least 6 (the shortest-precision rule).
  if (d.exponent < -4 || d.exponent >= 6) return ExponentNotation(d, 2);
  return FixedNotation(d);
}

std::string SprintArgs(std::span<const Arg> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // A space goes only between two neighbours that are both not text: 1, 2, "a", 3 gives "1 2a3".
    if (i > 0 && !args[i].IsText() && !args[i - 1].IsText()) out += ' ';
    out += Default(args[i], Spec{});
  }
  return out;
}

// Unlike SprintArgs, puts a space between all neighbours, texts included. No line break is
// appended.
std::string SprintlnArgs(std::span<const Arg> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += Default(args[i], Spec{});
  }
  return out;
}

std::string SprintfArgs(std::string_view format, std::span<const Arg> args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Spec spec;
    // Flags may come in any order and repeat; '#' is accepted without effect. Leading zeros are
    // consumed here, so "%05d" means the zero flag with width 5.
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '-') {
        spec.minus = true;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == ' ') {
        spec.space = true;
      } else if (c == '0') {
        spec.zero = !spec.minus;
      } else if (c != '#') {
        break;
      }
    }
    spec.width = ReadNumber(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.precision = ReadNumber(format, i);
      // A point without digits means precision 0, so "%.f" prints no decimals.
      if (spec.precision < 0) spec.precision = 0;
    }
    if (spec.minus) spec.zero = false;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i++];
    // A literal percent sign uses up no argument, so this has to come before the check for a
    // missing one.
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    out += Format(args[next++], spec);
  }
  // Arguments no directive asked for are appended with their types, so a format with too few verbs
  // is visible in the result.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].TypeName();
      out += '=';
      out += Default(args[k], Spec{});
    }
    out += ')';
  }
  return out;
}

base::Error ErrorfArgs(std::string_view format, std::span<const Arg> args,
                               const base::Error* cause) {
  std::string text = SprintfArgs(format, args);
  // The cause is kept apart only if the sole "%w" ends the format after ": ". With "open x: %w"
  // and a cause reading "denied", the text "open x: denied" is cut to "open x" and the cause is
  // attached.
  if (cause != nullptr && format.ends_with(": %w") && format.find("%w") == format.size() - 2) {
    std::string tail = ": " + cause->Text();
    // Fails when the formatted text does not end in the cause, for instance after an EXTRA marker;
    // the error then carries the full text alone.
    if (text.ends_with(tail)) {
      text.resize(text.size() - tail.size());
      return base::Error(std::move(text), *cause);
    }
  }
  return base::Error(std::move(text));
}

}  // namespace platform::format
