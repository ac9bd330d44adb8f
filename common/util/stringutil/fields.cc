/*
 * Splits text at white space in one forward scan, collecting views without copying characters.
 */
#include "common/util/stringutil/fields.h"

namespace common::util::stringutil {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void SplitFields(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    // Trailing white space leaves an empty run: for "a " the second pass ends with start and i
    // both 2, and nothing is added.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  SplitFields(text, out);
  return out;
}

}  // namespace common::util::stringutil
