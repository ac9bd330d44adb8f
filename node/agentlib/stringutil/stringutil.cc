#include "node/agentlib/stringutil/stringutil.h"

#include <vector>

#include "common/util/stringutil/utf8.h"

namespace agentlib::stringutil {

namespace {

using common::util::stringutil::AppendUtf8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string EscapeSpace(std::string_view text) {
  std::vector<std::string> escapes;
  for (size_t i = 0; i + 3 < text.size();) {
    if (text[i] == '\\' && IsDigit(text[i + 1]) && IsDigit(text[i + 2]) && IsDigit(text[i + 3])) {
      escapes.emplace_back(text.substr(i, 4));
      i += 4;
    } else {
      ++i;
    }
  }
  // Replace all occurrences of each escape in one pass over the current text, so that the
  // characters a replacement produces are never read as a new escape.
  std::string current(text);
  for (const std::string& esc : escapes) {
    bool octal = true;
    unsigned code = 0;
    for (size_t k = 1; k < 4; ++k) {
      if (esc[k] > '7') octal = false;
      code = code * 8 + static_cast<unsigned>(esc[k] - '0');
    }
    if (!octal) continue;
    std::string replacement;
    AppendUtf8(&replacement, code);
    std::string next;
    size_t pos = 0;
    while (true) {
      size_t hit = current.find(esc, pos);
      if (hit == std::string::npos) break;
      next.append(current, pos, hit - pos);
      next += replacement;
      pos = hit + esc.size();
    }
    next.append(current, pos, std::string::npos);
    current = std::move(next);
  }
  return current;
}

}  // namespace agentlib::stringutil
