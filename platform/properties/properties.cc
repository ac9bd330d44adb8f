/*
 * Turns properties text into a set of raw key/value pairs and expands the "${name}" references in
 * them on request. Bytes are decoded to UTF-8, the Lexer cuts the text into items, and Parser
 * fills a Properties from them. A trial expansion of the finished set follows, so a broken
 * reference surfaces at load time. Failures travel in an Outcome beside what was read so far;
 * Report passes them to the handlers, while Properties::Load returns them as a result. Both
 * handlers live in process-wide slots, so replacing one affects later loads everywhere.
 */
#include "platform/properties/properties.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "base/exception.h"
#include "base/utf8.h"
#include "platform/format/line_writer.h"
#include "platform/format/strconv.h"

namespace platform::properties {

namespace {

using base::AppendUtf8;

// Printed in place of a secret key's value, so a message names the key but shows neither the value
// nor its length.
constexpr char kMask[] = "****";

// A function-local static is built on first use, so a load during static initialization still
// finds a handler.
Handler& ErrorHandlerSlot() {
  static Handler handler = PanicHandler;
  return handler;
}

LogHandler& LogSlot() {
  static LogHandler handler = [](std::string_view code, std::string_view text) {
    std::string line = "[";
    line.append(code).append("] ").append(text);
    platform::format::LineWriter::Std().Output(line);
  };
  return handler;
}

void Fail(const std::string& message) {
  ErrorHandlerSlot()(message);
}

// A kKey is directly followed by its kValue, or by a kError if the value has a bad escape. A
// kValue with no kKey before it comes from a line with an empty key.
enum class ItemType { kError, kEOF, kKey, kValue, kComment };

// pos is a byte offset into the decoded text. For kError, text is the message and pos the start of
// the key or value being read, not the bad character.
struct Item {
  ItemType type;
  size_t pos;
  std::string text;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
// Either character ends a line by itself: in "a=1\r\n" the '\r' ends the value and BeforeKey skips
// the '\n'.
bool IsEol(char c) { return c == '\n' || c == '\r'; }

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t ValidUtf8At(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // These bound the second byte only. The narrower limits below reject overlong forms (E0, F0),
  // surrogates (ED) and code points above U+10FFFF (F4).
  uint32_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, or a sequence cut off by the end of the text would be indexed
  // out of range.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// A bad byte becomes one U+FFFD and decoding resumes at the very next byte, so "\xff!" keeps its
// '!'.
std::string DecodeUtf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    size_t n = ValidUtf8At(raw, i);
    if (n == 0) {
      AppendUtf8(&out, 0xFFFD);
      ++i;
    } else {
      out.append(raw.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A Latin-1 byte is its own code point: 0xE9 becomes U+00E9, stored as C3 A9. The loop variable
// must be unsigned, or high bytes could turn negative.
std::string DecodeLatin1(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) AppendUtf8(&out, c);
  return out;
}

using platform::format::HexValue;

// Splits decoded text into items; stops after the first error item.
class Lexer {
 public:
  explicit Lexer(std::string_view in) : in_(in) {}

  // BeforeKey returns false after an EOF or error item, so the list ends with one of those. The
  // items are moved out, so a Lexer is good for one Run.
  std::vector<Item> Run() {
    while (BeforeKey()) {
    }
    return std::move(items_);
  }

 private:
  bool AtEnd() const { return pos_ >= in_.size(); }
  char Peek() const { return in_[pos_]; }

  void Emit(ItemType type, size_t start, std::string text) {
    items_.push_back(Item{type, start, std::move(text)});
  }

  // Returns false when lexing is over.
  bool BeforeKey() {
    while (!AtEnd() && IsEol(Peek())) ++pos_;
    if (AtEnd()) {
      Emit(ItemType::kEOF, pos_, "");
      return false;
    }
    // Tested before blanks are skipped, so a comment mark counts only in the first column: "  #
    // note" is the key "#" with the value "note".
    if (Peek() == '#' || Peek() == '!') return Comment();
    if (IsBlank(Peek())) {
      while (!AtEnd() && IsBlank(Peek())) ++pos_;
      // A line of blanks only is a blank line, not an empty key with an empty value.
      if (AtEnd() || IsEol(Peek())) return true;
    }
    return Key();
  }

  bool Comment() {
    ++pos_;
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
    size_t start = pos_;
    while (!AtEnd() && !IsEol(Peek())) ++pos_;
    if (AtEnd()) {
      Emit(ItemType::kEOF, pos_, "");
      return false;
    }
    Emit(ItemType::kComment, start, std::string(in_.substr(start, pos_ - start)));
    return true;
  }

  bool Key() {
    size_t start = pos_;
    std::string key;
    while (!AtEnd()) {
      char c = Peek();
      if (IsBlank(c) || IsEol(c) || c == ':' || c == '=') break;
      ++pos_;
      if (c == '\\') {
        if (!Escape(&key, start)) return false;
      } else {
        key.push_back(c);
      }
    }
    // An empty key emits nothing; the value of "=x" then arrives alone and Parser rejects it.
    if (!key.empty()) Emit(ItemType::kKey, start, std::move(key));
    return BeforeValue();
  }

  bool BeforeValue() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
    // At most one separator is taken: "a==1" has the value "=1", and in "a 1" the blank alone
    // separates.
    if (!AtEnd() && (Peek() == ':' || Peek() == '=')) ++pos_;
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
    return Value();
  }

  // Separators and trailing blanks are ordinary characters here. The position stays at the value's
  // start, so an error in a continued line is reported where the value began.
  bool Value() {
    size_t start = pos_;
    std::string value;
    while (true) {
      if (AtEnd()) {
        Emit(ItemType::kValue, start, std::move(value));
        Emit(ItemType::kEOF, pos_, "");
        return false;
      }
      char c = Peek();
      ++pos_;
      if (IsEol(c)) {
        Emit(ItemType::kValue, start, std::move(value));
        return true;
      }
      if (c != '\\') {
        value.push_back(c);
        continue;
      }
      // Has to come before Escape, whose default case would add the line end to the value.
      if (!AtEnd() && IsEol(Peek())) {
        // Continuation: swallow exactly one line-end character and the blanks after it.
        ++pos_;
        while (!AtEnd() && IsBlank(Peek())) ++pos_;
        continue;
      }
      if (!Escape(&value, start)) return false;
    }
  }

  // REQUIRES: the backslash has been consumed.
  bool Escape(std::string* out, size_t start) {
    if (AtEnd()) {
      Emit(ItemType::kError, start, "premature EOF");
      return false;
    }
    char c = Peek();
    ++pos_;
    switch (c) {
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': {
        uint32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
          int d = AtEnd() ? -1 : HexValue(Peek());
          if (d < 0) {
            Emit(ItemType::kError, start, "invalid unicode literal");
            return false;
          }
          cp = cp * 16 + static_cast<uint32_t>(d);
          ++pos_;
        }
        AppendUtf8(out, cp);
        return true;
      }
      default:
        out->push_back(c);  // the backslash is dropped; a multi-byte character follows as is
        return true;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<Item> items_;
};

// Quotes like a Go %q: double quotes, backslash escapes for quotes, backslashes and controls.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// The first n characters (not bytes) of a UTF-8 text.
std::string_view FirstChars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < n; ++chars) {
    // A byte that starts no valid sequence counts as one character, so the loop keeps advancing
    // and does not cut a valid sequence in two.
    size_t len = ValidUtf8At(s, i);
    i += len == 0 ? 1 : len;
  }
  return s.substr(0, i);
}

std::string ItemText(const Item& item) {
  switch (item.type) {
    case ItemType::kEOF: return "EOF";
    case ItemType::kError: return item.text;
    default:
      if (item.text.size() > 10) return Quote(FirstChars(item.text, 10)) + "...";
      return Quote(item.text);
  }
}

}  // namespace

void PanicHandler(const std::string& message) { throw base::Exception(message); }

Handler SetErrorHandler(Handler handler) {
  // This leaves the slot moved-from, so it must be refilled before Fail can call it again.
  Handler old = std::move(ErrorHandlerSlot());
  ErrorHandlerSlot() = std::move(handler);
  return old;
}

// Item positions index into the text, so it must be the very string that was lexed. The text and
// the Properties are borrowed and must outlive the Parser.
class Parser {
 public:
  Parser(std::string_view text, Properties* p) : text_(text), p_(p) {}

  // Returns the failure message, or empty when the items parsed.
  std::string Run(const std::vector<Item>& items) {
    std::vector<std::string> comments;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.type == ItemType::kEOF) return "";
      if (item.type == ItemType::kComment) {
        comments.push_back(item.text);
        continue;
      }
      if (item.type != ItemType::kKey) return Failure(item);
      const std::string& key = item.text;
      // Tested before m_ is written, so a repeated key keeps its first place in k_ while its later
      // value wins.
      if (p_->m_.find(key) == p_->m_.end()) p_->k_.push_back(key);
      // A repeated key without new comments keeps its old ones. The clear below returns the
      // moved-from vector to a known state.
      if (!comments.empty()) p_->c_[key] = std::move(comments);
      comments.clear();
      if (i + 1 >= items.size()) return "";
      const Item& next = items[++i];
      if (next.type == ItemType::kEOF) {
        p_->m_[key] = "";
        return "";
      }
      if (next.type != ItemType::kValue) return Failure(next);
      p_->m_[key] = next.text;
    }
    return "";
  }

 private:
  std::string Failure(const Item& item) const {
    size_t line = 1;
    for (size_t i = 0; i < item.pos && i < text_.size(); ++i) line += text_[i] == '\n';
    return fmt::format("properties: Line {}: {}", line, ItemText(item));
  }

  std::string_view text_;
  Properties* p_;
};

// Replaces the first reference and searches again from the start, so references inside a
// replacement are expanded too. out is written only on success.
bool Properties::Expand(std::string_view text, std::string* out, std::string* error) const {
  std::string s(text);
  std::set<std::string, std::less<>> seen;
  while (true) {
    size_t start = s.find(Prefix);
    if (start == std::string::npos) break;
    size_t end = s.find(Postfix, start + Prefix.size());
    if (end == std::string::npos) {
      *error = "malformed expression";
      return false;
    }
    std::string name = s.substr(start + Prefix.size(), end - start - Prefix.size());
    // Names stay in seen for the whole call, which stops a cycle such as a = "${a}". It also makes
    // "${a}${a}" fail, even with a = "1".
    if (seen.count(name) != 0) {
      *error = "circular reference";
      return false;
    }
    // A key of the set wins over an environment variable of the same name; a name found in neither
    // is replaced by nothing.
    std::string replacement;
    if (auto it = m_.find(name); it != m_.end()) {
      replacement = it->second;
    } else if (const char* env = std::getenv(name.c_str()); env != nullptr) {
      replacement = env;
    }
    s.replace(start, end + Postfix.size() - start, replacement);
    seen.insert(std::move(name));
  }
  *out = std::move(s);
  return true;
}

std::optional<std::string> Properties::GetRaw(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Properties::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end()) return std::nullopt;
  if (DisableExpansion) return it->second;
  std::string out, error;
  if (!Expand(it->second, &out, &error)) {
    const bool secret = secret_keys_.count(std::string(key)) != 0;
    Fail(fmt::format("{} in {}", error,
                     Quote(fmt::format("{} = {}", key, secret ? kMask : it->second))));
    return std::nullopt;
  }
  return out;
}

namespace {

// What a load gives: the set read so far, the failure if any, and whether it was a parse failure.
struct Outcome {
  Properties props;
  std::string error;
  bool parse_failure = false;
};

Outcome LoadText(std::string_view raw, int encoding, const std::set<std::string>& secret_keys) {
  Outcome out;
  // Set before anything can fail, so a partial set handed back later still masks its values in
  // Get.
  out.props.SetSecretKeys(secret_keys);
  std::string text;
  if (encoding == kUtf8) {
    text = DecodeUtf8(raw);
  } else if (encoding == kIso8859_1) {
    text = DecodeLatin1(raw);
  } else {
    // Report recognizes this failure by the start of its text, so the two wordings must change
    // together.
    out.error = fmt::format("unsupported encoding {}", encoding);
    return out;
  }
  // Ends the last line like the others. A final backslash in a value then reads as a continuation:
  // "k=v\" gives "v" instead of "premature EOF".
  text.push_back('\n');
  out.error = Parser(text, &out.props).Run(Lexer(text).Run());
  if (!out.error.empty()) {
    out.parse_failure = true;
    return out;
  }
  // Every value is expanded once, only to check it; the values stay raw.
  const Properties& p = out.props;
  // Runs after the whole text is parsed, so a value may refer to a key further down. The first
  // failure ends the check, with parse_failure left false.
  for (const std::string& key : p.Keys()) {
    std::string expanded, error;
    if (!p.Expand(p.GetRaw(key).value_or(""), &expanded, &error)) {
      const bool secret = secret_keys.count(key) != 0;
      out.error = fmt::format("{} in {}", error,
                              Quote(fmt::format("{} = {}", key, secret ? kMask : *p.GetRaw(key))));
      break;
    }
  }
  return out;
}

std::string TooLarge(const std::string& path, uint64_t size) {
  return fmt::format("read {}: file of {} bytes is larger than the limit of {} bytes, not read",
                     path, size, kMaxFileSize);
}

Outcome LoadPath(const std::string& path, int encoding, const std::set<std::string>& secret_keys) {
  Outcome out;
  // An empty set matches no name, so references in the path resolve from the environment alone.
  Properties env_only;
  std::string expanded_path, error;
  if (!env_only.Expand(path, &expanded_path, &error)) {
    out.error = fmt::format("{} in {}", error, Quote(path));
    return out;
  }
  std::ifstream in(expanded_path, std::ios::binary);
  if (!in) {
    out.error = fmt::format("open {}: {}", expanded_path, std::strerror(errno));
    return out;
  }
  struct stat st {};
  // A pipe or a failed stat falls through to the counted reads below. A file of exactly
  // kMaxFileSize bytes passes.
  if (::stat(expanded_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    out.error = TooLarge(expanded_path, static_cast<uint64_t>(st.st_size));
    return out;
  }
  std::string raw;
  char buf[64 * 1024];
  // The size can change between the check and the reads (or not be known, for a pipe).
  while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
    // A short last read sets failbit, hence the gcount test: a 70000-byte file arrives as 65536
    // and then 4464 bytes.
    raw.append(buf, static_cast<size_t>(in.gcount()));
    if (raw.size() > kMaxFileSize) {
      out.error = TooLarge(expanded_path, raw.size());
      return out;
    }
  }
  // A plain end of file sets eofbit and failbit, but not badbit.
  if (in.bad()) {
    out.error = fmt::format("read {}: I/O error", expanded_path);
    return out;
  }
  return LoadText(raw, encoding, secret_keys);
}

Properties Report(Outcome out) {
  if (out.error.empty()) return std::move(out.props);
  // Logged before Fail, because the default handler throws.
  if (out.parse_failure) LogSlot()("QX828", out.error);
  Fail(out.error);
  // With an unknown encoding no text was decoded, so there is nothing to hand back even if the
  // handler returns.
  if (out.error.rfind("unsupported encoding", 0) == 0) {
    throw base::Exception("ErrorHandler should exit");
  }
  return std::move(out.props);
}

}  // namespace

LogHandler SetLogPrintf(LogHandler handler) {
  LogHandler old = std::move(LogSlot());
  LogSlot() = std::move(handler);
  return old;
}

Properties MustLoadString(std::string_view raw, int encoding,
                          const std::set<std::string>& secret_keys) {
  return Report(LoadText(raw, encoding, secret_keys));
}

Properties MustLoadFile(const std::string& path, int encoding,
                        const std::set<std::string>& secret_keys) {
  return Report(LoadPath(path, encoding, secret_keys));
}

// Goes around Report, so on failure the pairs read so far are dropped, unlike in MustLoadFile with
// a returning handler.
base::Result<Properties> Properties::Load(const std::string& path,
                                                  const std::set<std::string>& secret_keys) {
  Outcome out = LoadPath(path, kUtf8, secret_keys);
  if (!out.error.empty()) return base::Error(out.error);
  return std::move(out.props);
}

}  // namespace platform::properties
