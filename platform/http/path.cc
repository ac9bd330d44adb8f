/*
 * Decodes, escapes and normalizes URL paths and splits query strings, all without touching the
 * file system. Both public decoders share one routine that differs only in how it treats "+".
 * ParseQuery splits the raw text before it decodes, so an escaped "&" or "=" stays part of its key
 * or value.
 */
#include "platform/http/path.h"

#include "platform/format/strconv.h"

namespace platform::http {

namespace {

using platform::format::HexValue;

// Decodes in a single pass: "%2F" gives 2 * 16 + 15 = 47, which is "/", while "%252F" gives "%2F"
// and is not decoded again.
std::optional<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A "%" needs two more characters; this check keeps the reads at i + 1 and i + 2 inside the
      // view.
      if (s.size() - i < 3) return std::nullopt;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> UnescapePath(std::string_view s) { return Unescape(s, false); }
std::optional<std::string> UnescapeQuery(std::string_view s) { return Unescape(s, true); }

std::string EscapePath(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    // Going through unsigned char keeps bytes from 0x80 up positive for the range checks and the
    // shift.
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInPath(c)) {
      out += ch;
    } else {
      out += {'%', format::HexDigit(c >> 4, true), format::HexDigit(c, true)};
    }
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes path.size(), where the last element is empty after a trailing "/"; j + 1
  // then ends the loop.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view elem = path.substr(i, j - i);
    if (elem == "..") {
      // At the root there is nothing to pop, so "/../../etc" becomes "/etc".
      if (!parts.empty()) parts.pop_back();
    } else if (!elem.empty() && elem != ".") {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) return "/";
  // Only a literal final "/" is kept: "/a/b/../" gives "/a/", but "/a/b/.." gives "/a".
  if (path.back() == '/') out += '/';
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < query.size()) {
    size_t j = query.find_first_of("&;", i);
    if (j == std::string_view::npos) j = query.size();
    const std::string_view pair = query.substr(i, j - i);
    i = j + 1;
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=1=2" gives the key "a" and the value "1=2".
    const size_t eq = pair.find('=');
    auto key = UnescapeQuery(pair.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                              : UnescapeQuery(pair.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace platform::http
