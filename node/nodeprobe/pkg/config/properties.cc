/*
 * Turns properties text into a map of fully expanded values, in three passes whose order matters.
 * LogicalLines joins continued lines, ParseLine splits each one into a decoded key and value, and
 * Expand replaces references once all raw pairs are known, so a value may refer to a key defined
 * further down. A pass that fails returns false with a message in a shared string, which Parse
 * turns into its error. Load puts a bounded file read in front of Parse.
 */
#include "node/nodeprobe/pkg/config/properties.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "node/tools/util/path_util.h"

namespace nodeprobe::config {

namespace {

using common::util::Error;
using common::util::Result;

// Compared with the number of names on the expansion path, the starting key included: a path of 64
// names is still expanded, one of 65 fails. This bounds the recursion of Expand.
constexpr size_t kMaxDepth = 64;
// A few nested references can multiply a value's length; beyond this the text is refused.
constexpr size_t kMaxValueBytes = 64 << 10;
constexpr size_t kMaxFileBytes = 16 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Four hex digits give at most 0xFFFF, so three bytes are the longest form needed. For example,
// 0xE9 takes the two-byte branch and becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the escape after the backslash at text[i] into out; i ends on the last character used.
bool DecodeEscape(std::string_view text, size_t& i, std::string& out, std::string* error) {
  if (i + 1 >= text.size()) {
    *error = "premature EOF";
    return false;
  }
  char c = text[++i];
  switch (c) {
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 'f': out += '\f'; return true;
    case 'u': {
      uint32_t cp = 0;
      for (int k = 0; k < 4; ++k) {
        if (i + 1 >= text.size()) {
          *error = "invalid unicode literal";
          return false;
        }
        char h = text[++i];
        int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (v < 0) {
          *error = "invalid unicode literal";
          return false;
        }
        cp = cp * 16 + static_cast<uint32_t>(v);
      }
      AppendUtf8(out, cp);
      return true;
    }
    default:
      out += c;
      return true;
  }
}

// Splits the text into logical lines: comments and blank lines dropped, continuations joined.
bool LogicalLines(std::string_view text, std::vector<std::string>& lines, std::string* error) {
  std::vector<std::string_view> physical;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    physical.push_back(text.substr(i, end - i));
    // "\r\n" counts as one line end. Taken as two, it would put an empty line after a continued
    // one and end the continuation there.
    i = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  std::string current;
  bool continuing = false;
  for (std::string_view line : physical) {
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    line.remove_prefix(start);
    // While a line is being continued, "#" and "!" are ordinary text, and an empty line is not
    // dropped but ends the logical line.
    if (!continuing && (line.empty() || line[0] == '#' || line[0] == '!')) continue;
    size_t slashes = 0;
    while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
    // Backslashes pair up as escapes, so an odd one out continues the line. Two at the end are an
    // escaped backslash and the line stops; with three, the last is removed and the line goes on.
    bool continues = slashes % 2 == 1;
    current.append(line.substr(0, continues ? line.size() - 1 : line.size()));
    continuing = continues;
    if (!continuing) {
      lines.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next line is
      // appended.
      current.clear();
    }
  }
  if (continuing) {
    *error = "premature EOF";
    return false;
  }
  return true;
}

// Appends to key and value, so both must be empty on entry. The first unescaped "=", ":" or blank
// ends the key.
bool ParseLine(std::string_view line, std::string& key, std::string& value, std::string* error) {
  size_t i = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '=' || c == ':' || IsBlank(c)) break;
    if (c == '\\') {
      if (!DecodeEscape(line, i, key, error)) return false;
    } else {
      key += c;
    }
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  // At most one "=" or ":" is skipped, so "a==b" gives the key "a" and the value "=b".
  if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  for (; i < line.size(); ++i) {
    if (line[i] == '\\') {
      if (!DecodeEscape(line, i, value, error)) return false;
    } else {
      value += line[i];
    }
  }
  return true;
}

using RawMap = std::map<std::string, std::string, std::less<>>;

// Appends the expansion of text to out. All levels of the recursion share out, so the size checks
// see the whole value built so far. The path holds the names being expanded, outermost first, and
// is back to its entry state on return.
bool Expand(std::string_view text, std::vector<std::string>& path, const RawMap& raw, std::string& out,
            std::string* error) {
  if (path.size() > kMaxDepth) {
    *error = "expansion too deep";
    return false;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find("${", i);
    if (start == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, start - i));
    if (out.size() > kMaxValueBytes) {
      *error = "expansion too large";
      return false;
    }
    // The first "}" closes the reference, so names do not nest: "${a${b}}" looks up the name
    // "a${b" and leaves a "}" as text.
    size_t close = text.find('}', start + 2);
    if (close == std::string_view::npos) {
      *error = "malformed expression";
      return false;
    }
    std::string name(text.substr(start + 2, close - start - 2));
    // Only names still being expanded count as a cycle. A finished one has been popped, so
    // "${i}${i}" is accepted.
    for (const std::string& k : path) {
      if (k == name) {
        std::string chain;
        for (const std::string& p : path) chain += p + " --> ";
        *error = "circular reference in: " + chain + name;
        return false;
      }
    }
    std::string_view value;
    // Owns the environment text that value views, so it must live until the nested Expand returns.
    std::string env;
    if (auto it = raw.find(name); it != raw.end()) {
      value = it->second;
    } else {
      const char* e = std::getenv(name.c_str());
      env = e == nullptr ? "" : e;
      value = env;
    }
    path.push_back(name);
    bool ok = Expand(value, path, raw, out, error);
    path.pop_back();
    if (!ok) return false;
    if (out.size() > kMaxValueBytes) {
      *error = "expansion too large";
      return false;
    }
    i = close + 1;
  }
  return true;
}

}  // namespace

Result<Properties> Properties::Parse(std::string_view text) {
  std::string error;
  std::vector<std::string> lines;
  if (!LogicalLines(text, lines, &error)) return Error(error);
  RawMap raw;
  for (const std::string& line : lines) {
    std::string key;
    std::string value;
    if (!ParseLine(line, key, value, &error)) return Error(error);
    // Assignment replaces an earlier value for the same key; emplace would keep the first.
    raw[key] = std::move(value);
  }
  Properties props;
  // Keys are visited in sorted order, so with several bad values the error reported is that of the
  // lowest key, not of the earliest line.
  for (const auto& [key, value] : raw) {
    std::vector<std::string> path{key};
    std::string expanded;
    if (!Expand(value, path, raw, expanded, &error)) return Error(error);
    props.values_.emplace(key, std::move(expanded));
  }
  return props;
}

Result<Properties> Properties::Load(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(tools::util::PathError("open", path, errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      int err = errno;
      ::close(fd);
      return Error(tools::util::PathError("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each block, so an endless or growing file is refused without being read to its
    // end.
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      return Error("read " + path + ": file too large");
    }
  }
  ::close(fd);
  return Parse(text);
}

std::string Properties::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

}  // namespace nodeprobe::config
