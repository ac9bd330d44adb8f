/*
 * Parses, scales and prints Kubernetes quantities with exact decimal arithmetic on digit strings,
 * so no floating-point error can creep in. ParseQuantity turns the text into a sign, digits and a
 * power of ten, multiplying binary suffixes out into the digits, and then normalizes: no outer
 * zeros, nothing finer than nano. The other methods lean on that form: Equals compares fields,
 * ScaledValue knows that dropped digits are not zero, and ToString regroups the exponent into
 * threes or divides by 1024.
 */
#include "platform/kube/quantity.h"

#include <charconv>
#include <limits>
#include <optional>

namespace platform::kube {
namespace {

constexpr int32_t kNanoExponent = -9;
constexpr std::string_view kMaxInt64Digits = "9223372036854775807";

struct Suffix {
  Quantity::Format format;
  int32_t base_exponent;  // a power of ten, or of two for the binary suffixes
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Looks in the tables first, so a lone "E" means ten to the 18th and "Ei" is binary; an "e" or "E"
// followed by more text is then tried as an exponent.
std::optional<Suffix> InterpretSuffix(std::string_view s) {
  static constexpr std::pair<std::string_view, int32_t> kDecimal[] = {
      {"n", -9}, {"u", -6}, {"m", -3}, {"", 0}, {"k", 3}, {"M", 6}, {"G", 9}, {"T", 12},
      {"P", 15}, {"E", 18}};
  static constexpr std::pair<std::string_view, int32_t> kBinary[] = {
      {"Ki", 10}, {"Mi", 20}, {"Gi", 30}, {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  for (const auto& [text, exp] : kDecimal) {
    if (s == text) return Suffix{Quantity::Format::kDecimalSI, exp};
  }
  for (const auto& [text, exp] : kBinary) {
    if (s == text) return Suffix{Quantity::Format::kBinarySI, exp};
  }
  if (s.size() < 2 || (s[0] != 'e' && s[0] != 'E')) return std::nullopt;
  std::string_view rest = s.substr(1);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first.
  if (rest[0] == '+') rest.remove_prefix(1);
  int32_t exp = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), exp);
  // Rejects an exponent with no digits ("e+"), with trailing characters, or beyond int32_t.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return Suffix{Quantity::Format::kDecimalExponent, exp};
}

// Checks the suffix's shape: letters of the suffix alphabet, then an optional sign and digits.
bool SuffixShapeOk(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::string_view("eEinumkKMGTP").find(s[i]) != std::string_view::npos) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i == s.size();
}

// Schoolbook multiplication in place, from the last digit: "15" times 2 writes 0, carries 1, then
// writes 3, giving "30". A carry left at the end goes in front.
void MultiplyDigits(std::string& digits, int factor) {
  int carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    int d = (digits[i] - '0') * factor + carry;
    digits[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// Adds one unit in the last place of a digit string.
void IncrementDigits(std::string& digits) {
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  // All digits were nines and are now zeros, so the number grows by one place: "99" becomes "100".
  if (i == 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[i - 1];
  }
}

// Parses up to 19 digits; nullopt when the value does not fit a signed 64-bit integer.
std::optional<uint64_t> DigitsToUint(std::string_view digits) {
  // For strings of equal length, text order is numeric order; this needs digits without leading
  // zeros.
  if (digits.size() > kMaxInt64Digits.size() ||
      (digits.size() == kMaxInt64Digits.size() && digits > kMaxInt64Digits)) {
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

int64_t Saturate(bool negative) {
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The exponent must be a multiple of three from -9 up, or the table index would pick the wrong
// entry. For example, 3 gives (3 + 9) / 3 = 4, which is "k"; 21 is past the table and becomes
// "e21".
std::string DecimalSuffix(int32_t exponent, Quantity::Format format) {
  if (exponent == 0) return "";
  if (format == Quantity::Format::kDecimalSI && exponent >= -9 && exponent <= 18) {
    static constexpr std::string_view kByThousand[] = {"n", "u", "m", "", "k", "M", "G", "T", "P",
                                                       "E"};
    return std::string(kByThousand[(exponent + 9) / 3]);
  }
  return "e" + std::to_string(exponent);
}

base::Error Malformed(std::string_view text, std::string_view what) {
  return base::Error("quantity \"" + std::string(text) + "\": " + std::string(what));
}

}  // namespace

base::Result<Quantity> ParseQuantity(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  size_t int_begin = pos;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  std::string_view int_part = text.substr(int_begin, pos - int_begin);
  std::string_view frac_part;
  if (pos < text.size() && text[pos] == '.') {
    size_t frac_begin = ++pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    frac_part = text.substr(frac_begin, pos - frac_begin);
  }
  // One side of the point is enough: "5." and ".5" pass, "." does not.
  if (int_part.empty() && frac_part.empty()) return Malformed(text, "no digits");
  std::string_view suffix_text = text.substr(pos);
  if (!SuffixShapeOk(suffix_text)) return Malformed(text, "malformed suffix");
  std::optional<Suffix> suffix = InterpretSuffix(suffix_text);
  if (!suffix) return Malformed(text, "unknown suffix");

  Quantity q;
  q.format_ = suffix->format;
  q.negative_ = negative;
  q.digits_.assign(int_part);
  q.digits_.append(frac_part);
  // The point is dropped and remembered in the exponent: "1.5" becomes digits "15" with exponent
  // -1.
  int64_t exponent = -static_cast<int64_t>(frac_part.size());
  if (suffix->format == Quantity::Format::kBinarySI) {
    // For "1.5Gi", "15" doubled 30 times is 16106127360; with exponent -1 that is 1610612736,
    // exactly.
    for (int32_t i = 0; i < suffix->base_exponent; ++i) MultiplyDigits(q.digits_, 2);
  } else {
    exponent += suffix->base_exponent;
  }
  // When the digits are all zeros the search returns npos and the whole string is erased.
  q.digits_.erase(0, q.digits_.find_first_not_of('0'));
  while (!q.digits_.empty() && q.digits_.back() == '0') {
    q.digits_.pop_back();
    ++exponent;
  }
  // Zero loses its sign and suffix family, so "-0" and "0Gi" give equal quantities.
  if (q.digits_.empty()) return Quantity{};
  if (exponent < kNanoExponent) {
    // Anything finer than nano rounds up, so a tiny request still asks for something.
    int64_t drop = kNanoExponent - exponent;
    // Trailing zeros are gone, so the dropped digits are never all zero and adding one is always
    // right: "1.5n" is 15 at exponent -10 and becomes 2 at -9. If every digit is dropped, one nano
    // remains.
    if (drop >= static_cast<int64_t>(q.digits_.size())) {
      q.digits_ = "1";
    } else {
      q.digits_.resize(q.digits_.size() - static_cast<size_t>(drop));
      IncrementDigits(q.digits_);
    }
    exponent = kNanoExponent;
    // The increment can bring back trailing zeros: "9.5n" gives "10", stored as "1" with exponent
    // -8.
    while (q.digits_.back() == '0') {
      q.digits_.pop_back();
      ++exponent;
    }
  }
  if (exponent > std::numeric_limits<int32_t>::max() / 2) return Malformed(text, "exponent too large");
  q.exponent_ = static_cast<int32_t>(exponent);
  // Value() reads digits_ and exponent_, so both must be set by now. "8Ei" is one above the
  // int64_t maximum and is cut to that maximum; a negative one keeps its sign.
  if (q.format_ == Quantity::Format::kBinarySI && q.Value() == Saturate(q.negative_)) {
    q.digits_ = std::string(kMaxInt64Digits);
    q.exponent_ = 0;
  }
  return q;
}

// Returns the value divided by ten to the power of scale. For 1.5 in thousandths, the shift is -1
// + 3 = 2, so "15" gets two zeros and gives 1500.
int64_t Quantity::ScaledValue(int32_t scale) const {
  if (digits_.empty()) return 0;
  int64_t shift = static_cast<int64_t>(exponent_) - scale;
  std::optional<uint64_t> magnitude;
  if (shift >= 0) {
    // Checking the length first avoids building a string of up to a billion zeros for a huge
    // exponent.
    if (static_cast<int64_t>(digits_.size()) + shift <= static_cast<int64_t>(kMaxInt64Digits.size())) {
      magnitude = DigitsToUint(digits_ + std::string(static_cast<size_t>(shift), '0'));
    }
  } else {
    int64_t keep = static_cast<int64_t>(digits_.size()) + shift;
    // For 500m in whole units, digits "5" and shift -1 keep nothing, so 0 plus 1 gives 1.
    magnitude = keep <= 0 ? 0 : DigitsToUint(std::string_view(digits_).substr(0, keep));
    // digits_ has no trailing zeros, so a dropped part is never zero: round away from zero.
    if (magnitude) magnitude = *magnitude + 1;
  }
  // The increment may have gone one past the int64_t maximum, which the unsigned type still holds.
  if (!magnitude || *magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Saturate(negative_);
  }
  int64_t v = static_cast<int64_t>(*magnitude);
  return negative_ ? -v : v;
}

int64_t Quantity::Value() const { return ScaledValue(0); }

int64_t Quantity::MilliValue() const { return ScaledValue(-3); }

bool Quantity::Equals(const Quantity& other) const {
  // Normalized fields make this a numeric comparison, so "1000m" equals "1". The format is left
  // out, so "1Ki" equals "1024".
  return negative_ == other.negative_ && digits_ == other.digits_ && exponent_ == other.exponent_;
}

std::string Quantity::ToString() const {
  if (digits_.empty()) return "0";
  std::string out = negative_ ? "-" : "";
  if (format_ == Format::kBinarySI && exponent_ >= 0) {
    // Binary values are capped to the signed 64-bit range, so a whole one fits.
    uint64_t v = DigitsToUint(digits_ + std::string(static_cast<size_t>(exponent_), '0')).value_or(0);
    if (v >= 1024) {
      static constexpr std::string_view kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
      size_t k = 0;
      // Moves up a suffix while the division is exact: 1610612736 stops at 1536 with k = 2, so
      // "1.5Gi" prints as "1536Mi".
      while (v % 1024 == 0 && k + 1 < std::size(kBinary)) {
        v /= 1024;
        ++k;
      }
      return out + std::to_string(v) + std::string(kBinary[k]);
    }
  }
  int32_t exponent = exponent_;
  out += digits_;
  // The remainder of a negative number is negative in C++, hence the added 3. Exponent -1 gives r
  // = 2, so "5" becomes "500" at exponent -3, printed "500m".
  int32_t r = ((exponent % 3) + 3) % 3;
  out.append(static_cast<size_t>(r), '0');
  exponent -= r;
  // A binary quantity that is small or fractional ends up here and takes decimal suffixes:
  // "0.0005Ki" prints as "512m".
  return out + DecimalSuffix(exponent, format_ == Format::kBinarySI ? Format::kDecimalSI : format_);
}

}  // namespace platform::kube
