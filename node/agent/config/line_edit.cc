/*
 * Rewrites properties text in one pass: each logical line is cut out, its key is decoded, and the
 * line is then copied, replaced or dropped. KeyOf and EscapeKey are two halves of one rule, so a
 * change to what ends or escapes a key has to be made in both. EditLines depends only on its
 * arguments and keeps no state between calls.
 */
#include "node/agent/config/line_edit.h"

#include <set>
#include <vector>

namespace agent::config {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// A physical line ends a logical one unless it ends in an odd number of backslashes.
bool Continues(std::string_view line) {
  // The "\r" of a CRLF ending would otherwise hide the backslash before it.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  // "a\" counts 1 and continues; "a\\" counts 2, an escaped backslash, and ends the logical line.
  return n % 2 == 1;
}

// The key of a logical line as the properties reader sees it; empty for blank and comment lines.
std::string KeyOf(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // A marker opens a comment only in the first column; after a blank, as in " #x", it starts the
  // key "#x".
  if (i == 0 && i < line.size() && (line[i] == '#' || line[i] == '!')) return "";
  std::string key;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (IsBlank(c) || c == ':' || c == '=' || c == '\r' || c == '\n') break;
    if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      switch (e) {
        case 't': key.push_back('\t'); break;
        case 'n': key.push_back('\n'); break;
        case 'r': key.push_back('\r'); break;
        case 'f': key.push_back('\f'); break;
        default: key.push_back(e);
      }
      continue;
    }
    key.push_back(c);
  }
  return key;
}

std::string EscapeKey(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '\\' || c == ' ' || c == ':' || c == '=' || (i == 0 && (c == '#' || c == '!'))) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (i == 0 && IsBlank(c)) {
      out.push_back('\\');  // the reader would skip a leading blank
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool IsWritable(std::string_view text) {
  return text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos &&
         text.find("${") == std::string_view::npos;
}

std::string EditLines(std::string_view text, const std::map<std::string, std::string>& changes) {
  std::string out;
  std::set<std::string> written;
  size_t pos = 0;
  while (pos < text.size()) {
    // One logical line: physical lines joined while they continue.
    size_t start = pos;
    size_t end;
    while (true) {
      end = text.find('\n', pos);
      std::string_view physical =
          text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      if (end == std::string_view::npos || !Continues(physical)) break;
    }
    std::string_view logical = text.substr(start, pos - start);
    std::string key = KeyOf(logical);
    // Blank and comment lines have an empty key, so they skip the lookup and are copied.
    auto it = key.empty() ? changes.end() : changes.find(key);
    if (it == changes.end()) {
      out.append(logical);
      continue;
    }
    if (!written.insert(key).second) continue;  // a later line of the same key would win
    // The whole logical line goes, continuations included, and the new one ends in "\n" even if
    // the old one ended in CRLF.
    out += EscapeKey(key) + "=" + EscapeValue(it->second) + "\n";
  }
  // Without this, the first appended key would join an unterminated last line.
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  for (const auto& [key, value] : changes) {
    if (written.count(key) == 0) out += EscapeKey(key) + "=" + EscapeValue(value) + "\n";
  }
  return out;
}

}  // namespace agent::config
