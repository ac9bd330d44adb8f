#pragma once

#include <string>
#include <string_view>

namespace agentlib::stringutil {

// Decodes the octal escapes the kernel writes into mount tables ("\040" for a blank). Each
// backslash-and-three-digits of the input is decoded once, everywhere it occurs; one with an 8 or
// a 9 stays, and escapes that only appear through a replacement are not decoded again.
std::string EscapeSpace(std::string_view text);

}  // namespace agentlib::stringutil
