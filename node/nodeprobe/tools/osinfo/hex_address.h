#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace nodeprobe::osinfo {

// An IPv4 address and a port from a socket table: bytes 0-3 the address in text order (127, 0,
// 0, 1), bytes 4-5 the port in network byte order.
using HexAddress = std::array<uint8_t, 6>;

// Decodes an address field of /proc/net/tcp or /proc/net/tcp6, such as 0100007F:0050. Of a
// 16-byte tcp6 address only the last 32-bit word is taken, so an IPv4-mapped address gives its
// IPv4 address. A port that stops being hexadecimal is taken from the bytes decoded before the
// bad digit. Fails on an address that is not hexadecimal, on text without ":", and on fewer than
// four address bytes or two port bytes.
// Thread-safe.
[[nodiscard]] base::Result<HexAddress> ParseHexString(std::string_view field);

}  // namespace nodeprobe::osinfo
