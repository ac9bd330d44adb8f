/*
 * Reads the Prometheus text format line by line into a map of metric families. Run cuts the text
 * into lines, and Line sends those that are not blank to Comment, for HELP and TYPE, or to Sample,
 * which reads name, labels, value and timestamp through a Cursor and hands them to Store. The type
 * from a TYPE line decides how later samples are placed: Resolve maps a suffixed name to its
 * histogram or summary, and Folded finds the metric with the same labels. The first bad line ends
 * the parse, and Run then cleans up the map.
 */
#include "platform/prom/text_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::prom {
namespace {

using base::Error;
using base::Status;

// A carriage return is not a blank, so with "\r\n" line ends it stays in the last token and "1\r"
// is refused as a value.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A malformed line; carries the message until the line loop adds the line number.
struct LineError {
  std::string message;
};

// A cursor over one line, with the token readers of the format.
class Cursor {
 public:
  explicit Cursor(std::string_view line) : line_(line) {}

  bool AtEnd() const { return pos_ >= line_.size(); }
  // Peek and Advance do not check the end, so callers test AtEnd first; Rest needs pos_ to be at
  // most the line size.
  char Peek() const { return line_[pos_]; }
  void Advance() { ++pos_; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(line_[pos_])) ++pos_;
  }
  std::string_view Rest() const { return line_.substr(pos_); }

  // Reads [a-zA-Z_:][a-zA-Z0-9_:]* (metric) or [a-zA-Z_][a-zA-Z0-9_]* (label); may be empty.
  std::string_view Name(bool allow_colon) {
    size_t start = pos_;
    while (!AtEnd()) {
      char c = line_[pos_];
      // A digit counts only after the first character, so "9a" gives an empty name, which callers
      // take as an error.
      bool ok = IsNameStart(c) || (allow_colon && c == ':') || (pos_ > start && IsDigit(c));
      if (!ok) break;
      ++pos_;
    }
    return line_.substr(start, pos_ - start);
  }

  // Reads up to the next blank or the end of the line.
  std::string_view Token() {
    size_t start = pos_;
    while (!AtEnd() && !IsBlank(line_[pos_])) ++pos_;
    return line_.substr(start, pos_ - start);
  }

 private:
  std::string_view line_;
  size_t pos_ = 0;
};

// Resolves the escapes of a HELP text (\\ and \n) or a label value (also \").
bool Unescape(std::string_view in, bool allow_quote, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out.push_back(in[i]);
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '"':
        if (!allow_quote) return false;
        out.push_back('"');
        break;
      default:
        return false;
    }
  }
  return true;
}

bool ParseFloat(std::string_view text, double& out) {
  if (text.empty()) return false;
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
    // from_chars takes no sign of its own, and "+-1" must not slip through.
    if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  }
  // The default format takes no hexadecimal prefix: "0x1p3" stops after "0", and the end check
  // below refuses it. "Inf" and "NaN" are read in any letter case, and "1e400" fails as out of
  // range.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ec != std::errc()) {
    return false;
  }
  if (end != body.data() + body.size()) return false;
  if (negative) out = -out;
  return true;
}

// Accepts whole numbers written as floats, such as "2.0". The first test is !(v >= 0) rather than
// v < 0 because the latter is false for NaN and would let it through.
bool ToCount(double v, uint64_t& out) {
  // 2^64 is the first double above every uint64; the cast is defined only below it.
  if (!(v >= 0) || v >= 18446744073709551616.0 || v != std::floor(v)) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// The length before each value keeps label sets apart: a="1b=1:2" gives "a=6:1b=1:2", while
// a="1",b="2" gives "a=1:1b=1:2". Order counts, so the same labels in another order make another
// key.
std::string Signature(const std::vector<LabelPair>& labels) {
  std::string sig;
  for (const LabelPair& l : labels) {
    sig += l.name;
    sig += '=';
    sig += std::to_string(l.value.size());
    sig += ':';
    sig += l.value;
  }
  return sig;
}

enum class Role { kPlain, kBucket, kSum, kCount };

// Holds the state of one parse and writes straight into the caller's map, which is why Run has to
// clean up after an error. The seen sets and fold_ describe a single text, so each ParseText call
// makes its own object.
class Parser {
 public:
  Parser(FamilyMap& families, const ParseLimits& limits) : families_(families), limits_(limits) {}

  bool limited() const { return limited_; }

  Status Run(std::string_view text) {
    size_t line_no = 0;
    while (!text.empty()) {
      ++line_no;
      size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      // Cleared for each line, so an error before a name is read does not remove the family of the
      // line before.
      bad_family_ = nullptr;
      if (auto err = Line(line)) {
        if (bad_family_ != nullptr) {
          // fold_ goes first because the name used as the key belongs to the family that the next
          // statement destroys.
          fold_.erase(bad_family_->name);
          families_.erase(bad_family_->name);
        }
        DropEmpty();
        return Error("text format parsing error in line " + std::to_string(line_no) + ": " +
                     err->message);
      }
    }
    DropEmpty();
    return base::Ok();
  }

 private:
  std::optional<LineError> Line(std::string_view line) {
    Cursor c(line);
    c.SkipBlanks();
    if (c.AtEnd()) return std::nullopt;
    if (c.Peek() == '#') return Comment(c);
    // Counted before parsing, so with max_samples 2 the third sample line fails at once. No family
    // is set yet, so those already read stay.
    if (limits_.max_samples != 0 && ++samples_ > limits_.max_samples) {
      limited_ = true;
      return LineError{"more than " + std::to_string(limits_.max_samples) + " samples"};
    }
    return Sample(c);
  }

  std::optional<LineError> Comment(Cursor& c) {
    c.Advance();
    c.SkipBlanks();
    std::string_view keyword = c.Token();
    // The whole token must match, so "# HELPER x" is a plain comment, while "#TYPE x gauge"
    // without the blank is still a TYPE line.
    if (keyword != "HELP" && keyword != "TYPE") return std::nullopt;
    c.SkipBlanks();
    std::string_view name = c.Name(true);
    if (name.empty() || (!c.AtEnd() && !IsBlank(c.Peek()))) {
      return LineError{"invalid metric name in " + std::string(keyword) + " line"};
    }
    MetricFamily& family = Family(name);
    // From here on a failure in this line drops the family, along with samples it already has.
    bad_family_ = &family;
    c.SkipBlanks();
    if (keyword == "HELP") {
      if (help_seen_.contains(family.name)) {
        return LineError{"second HELP line for metric name \"" + family.name + "\""};
      }
      if (!Unescape(c.Rest(), false, family.help)) {
        return LineError{"invalid escape sequence in HELP text"};
      }
      // A set rather than a test of family.help, since an empty HELP text also counts as the one
      // allowed.
      help_seen_.insert(family.name);
      return std::nullopt;
    }
    if (type_seen_.contains(family.name)) {
      return LineError{"second TYPE line for metric name \"" + family.name + "\""};
    }
    // Stored metrics carry a copy of the family's type and were placed according to it, so the
    // type must not change once there are samples.
    if (!family.metrics.empty()) {
      return LineError{"TYPE line for metric name \"" + family.name + "\" after its samples"};
    }
    std::string_view type = c.Token();
    c.SkipBlanks();
    if (!c.AtEnd() || !SetType(type, family.type)) {
      return LineError{"unknown metric type \"" + std::string(type) + "\""};
    }
    type_seen_.insert(family.name);
    return std::nullopt;
  }

  static bool SetType(std::string_view text, MetricType& type) {
    static const std::pair<std::string_view, MetricType> kTypes[] = {
        {"counter", MetricType::kCounter},     {"gauge", MetricType::kGauge},
        {"histogram", MetricType::kHistogram}, {"summary", MetricType::kSummary},
        {"untyped", MetricType::kUntyped},
    };
    for (const auto& [name, t] : kTypes) {
      if (text == name) {
        type = t;
        return true;
      }
    }
    return false;
  }

  std::optional<LineError> Sample(Cursor& c) {
    std::string_view name = c.Name(true);
    if (name.empty()) return LineError{"invalid metric name"};
    Role role = Role::kPlain;
    MetricFamily& family = Resolve(name, role);
    bad_family_ = &family;
    std::vector<LabelPair> labels;
    c.SkipBlanks();
    if (!c.AtEnd() && c.Peek() == '{') {
      c.Advance();
      if (auto err = Labels(c, labels)) return err;
    }
    c.SkipBlanks();
    std::string_view value_text = c.Token();
    double value = 0;
    if (value_text.empty()) {
      return LineError{"expected a value after metric name \"" + std::string(name) + "\""};
    }
    if (!ParseFloat(value_text, value)) {
      return LineError{"invalid value \"" + std::string(value_text) + "\""};
    }
    std::optional<int64_t> timestamp;
    c.SkipBlanks();
    if (!c.AtEnd()) {
      std::string_view ts = c.Token();
      int64_t ms = 0;
      auto [end, ec] = std::from_chars(ts.data(), ts.data() + ts.size(), ms);
      if (ec != std::errc() || end != ts.data() + ts.size()) {
        return LineError{"invalid timestamp \"" + std::string(ts) + "\""};
      }
      timestamp = ms;
      c.SkipBlanks();
      if (!c.AtEnd()) return LineError{"unexpected text after the timestamp"};
    }
    return Store(family, role, std::move(labels), value, timestamp);
  }

  std::optional<LineError> Labels(Cursor& c, std::vector<LabelPair>& labels) {
    std::string raw;
    for (;;) {
      c.SkipBlanks();
      if (c.AtEnd()) return LineError{"unterminated label set"};
      if (c.Peek() == '}') break;
      std::string_view name = c.Name(false);
      if (name.empty()) return LineError{"invalid label name"};
      c.SkipBlanks();
      if (c.AtEnd() || c.Peek() != '=') return LineError{"expected \"=\" after label name"};
      c.Advance();
      c.SkipBlanks();
      if (c.AtEnd() || c.Peek() != '"') return LineError{"expected a quoted label value"};
      c.Advance();
      std::string_view rest = c.Rest();
      // Looks for the closing quote, stepping over each backslash together with the character
      // after it: in x\"y" the index goes 0, 1, 3, 4 and stops at the last quote. A backslash at
      // the very end moves i past the size, so the check below is >=.
      size_t i = 0;
      while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
      if (i >= rest.size()) return LineError{"unterminated label value"};
      LabelPair pair{std::string(name), {}};
      if (!Unescape(rest.substr(0, i), true, pair.value)) {
        return LineError{"invalid escape sequence in label value"};
      }
      for (size_t k = 0; k <= i; ++k) c.Advance();
      for (const LabelPair& l : labels) {
        if (l.name == pair.name) return LineError{"duplicate label name \"" + l.name + "\""};
      }
      labels.push_back(std::move(pair));
      c.SkipBlanks();
      if (c.AtEnd()) return LineError{"unterminated label set"};
      if (c.Peek() == ',') {
        // A comma may be the last thing before the brace: the loop then sees "}" and ends. "{,}"
        // fails, as a name must come before a comma.
        c.Advance();
      } else if (c.Peek() != '}') {
        return LineError{"expected \",\" or \"}\" in label set"};
      }
    }
    c.Advance();
    return std::nullopt;
  }

  std::optional<LineError> Store(MetricFamily& family, Role role, std::vector<LabelPair> labels,
                                 double value, std::optional<int64_t> timestamp) {
    if (family.type != MetricType::kHistogram && family.type != MetricType::kSummary) {
      // Each line adds its own metric here; equal label sets are not merged.
      Metric& m = family.metrics.emplace_back();
      m.labels = std::move(labels);
      m.type = family.type;
      m.value = value;
      m.timestamp_ms = timestamp;
      return std::nullopt;
    }
    bool histogram = family.type == MetricType::kHistogram;
    double bound = 0;
    if (role == Role::kPlain || role == Role::kBucket) {
      if (histogram && role == Role::kPlain) {
        return LineError{"histogram sample without _bucket, _sum or _count suffix"};
      }
      const char* key = histogram ? "le" : "quantile";
      auto it = std::find_if(labels.begin(), labels.end(),
                             [&](const LabelPair& l) { return l.name == key; });
      if (it == labels.end()) return LineError{std::string("missing label \"") + key + "\""};
      if (!ParseFloat(it->value, bound)) {
        return LineError{std::string("invalid \"") + key + "\" value \"" + it->value + "\""};
      }
      // Removed so that the lines of one metric, which differ in this label, get the same
      // signature; the bound has been read by now.
      labels.erase(it);
    }
    // A bad count is found only after this call may have added a metric. Run then drops the whole
    // family, so no half-filled metric stays.
    Metric& m = Folded(family, std::move(labels));
    if (timestamp) m.timestamp_ms = timestamp;
    uint64_t count = 0;
    if ((role == Role::kBucket || role == Role::kCount) && !ToCount(value, count)) {
      return LineError{"count value is not a non-negative integer"};
    }
    // Buckets and quantiles are appended in line order; a repeated sum or count replaces the
    // earlier one.
    switch (role) {
      case Role::kPlain:
        m.summary.quantiles.push_back({bound, value});
        break;
      case Role::kBucket:
        m.histogram.buckets.push_back({bound, count});
        break;
      case Role::kSum:
        (histogram ? m.histogram.sample_sum : m.summary.sample_sum) = value;
        break;
      case Role::kCount:
        (histogram ? m.histogram.sample_count : m.summary.sample_count) = count;
    }
    return std::nullopt;
  }

  // The metric of `family` with this label set, made at the end when there is none.
  Metric& Folded(MetricFamily& family, std::vector<LabelPair> labels) {
    auto& index = fold_[family.name];
    std::string sig = Signature(labels);
    // The stored value is the index the new metric is about to get. An index stays right when the
    // vector grows and moves its elements, which a pointer would not.
    auto [it, fresh] = index.try_emplace(std::move(sig), family.metrics.size());
    if (fresh) {
      Metric& m = family.metrics.emplace_back();
      m.labels = std::move(labels);
      m.type = family.type;
      return m;
    }
    return family.metrics[it->second];
  }

  // A suffix counts only if the name before it is already a histogram or summary: "d_count" after
  // "# TYPE d histogram" goes to d, but without that line it becomes a family of its own. This is
  // why TYPE lines must come first. For a summary "_bucket" has no meaning, so such a name also
  // stands alone.
  MetricFamily& Resolve(std::string_view name, Role& role) {
    static const std::pair<std::string_view, Role> kSuffixes[] = {
        {"_bucket", Role::kBucket}, {"_sum", Role::kSum}, {"_count", Role::kCount}};
    for (const auto& [suffix, r] : kSuffixes) {
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      auto it = families_.find(name.substr(0, name.size() - suffix.size()));
      if (it == families_.end()) continue;
      MetricType t = it->second.type;
      if (t == MetricType::kHistogram || (t == MetricType::kSummary && r != Role::kBucket)) {
        role = r;
        return it->second;
      }
    }
    role = Role::kPlain;
    return Family(name);
  }

  MetricFamily& Family(std::string_view name) {
    // The map's transparent comparator takes the view without building a string. Map nodes do not
    // move, so references handed out, and bad_family_, stay valid while families are added.
    auto it = families_.find(name);
    if (it == families_.end()) {
      it = families_.emplace(std::string(name), MetricFamily{}).first;
      it->second.name = it->first;
    }
    return it->second;
  }

  // HELP and TYPE lines create families before samples exist, so this runs on success and on
  // failure alike. It also removes empty families that the caller's map held before.
  void DropEmpty() {
    for (auto it = families_.begin(); it != families_.end();) {
      it = it->second.metrics.empty() ? families_.erase(it) : std::next(it);
    }
  }

  FamilyMap& families_;
  const ParseLimits limits_;
  size_t samples_ = 0;
  bool limited_ = false;
  MetricFamily* bad_family_ = nullptr;  // the family of the line being parsed
  std::unordered_set<std::string> help_seen_;
  std::unordered_set<std::string> type_seen_;
  // Per histogram or summary family: label signature to metric index.
  std::unordered_map<std::string, std::unordered_map<std::string, size_t>> fold_;
};

}  // namespace

Status ParseText(std::string_view text, FamilyMap& families) {
  return Parser(families, ParseLimits{}).Run(text);
}

Status ParseText(std::string_view text, FamilyMap& families, const ParseLimits& limits,
                 bool& limited) {
  Parser parser(families, limits);
  Status s = parser.Run(text);
  limited = parser.limited();
  return s;
}

}  // namespace platform::prom
