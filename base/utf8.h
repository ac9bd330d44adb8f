#pragma once

#include <cstdint>
#include <string>

namespace base {

// Appends the UTF-8 encoding of code point `cp`; a lone surrogate (U+D800..U+DFFF) is no
// character and becomes U+FFFD. REQUIRES: cp <= 0x10FFFF.
void AppendUtf8(std::string* out, uint32_t cp);

}  // namespace base
