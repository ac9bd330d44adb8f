#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace agentlib::iputil {

// The four bytes of a dotted IPv4 text. Anything but exactly four dot-separated parts gives four
// zero bytes; each part is a decimal (sign allowed) cut to its low 8 bits, and a part that is no
// decimal leaves its byte 0 ("10.1.2.300" gives 10, 1, 2, 44).
std::array<uint8_t, 4> ToBytes(std::string_view dotted);

// The dotted text of an address held as a 32-bit number, most significant byte first.
std::string ToStringInt(int32_t address);

}  // namespace agentlib::iputil
