#pragma once

#include <cstdint>
#include <string_view>

namespace agentlib::hexa32 {

// The number of one word of a project access key. "x" then radix-32 digits is positive, "z" then
// radix-32 digits negative ("z8000000000000" is the smallest 64-bit number); anything else is a
// signed decimal. A word that does not parse or does not fit 64 bits gives 0.
int64_t ToLong32(std::string_view word);

}  // namespace agentlib::hexa32
