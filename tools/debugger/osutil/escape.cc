/*
 * Rewrites text byte by byte: a newline becomes \x0a, one backslash becomes two.
 */
#include "tools/debugger/osutil/escape.h"

#include <fmt/format.h>

namespace diagtool::osutil {

std::string EscapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so bytes from 0x80 up are not taken for negative and pass through unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out += "\\\\";
    } else if (b < 0x20 || b == 0x7f) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace diagtool::osutil
