#pragma once

#include <string_view>

namespace platform::ipv6 {

// True only when `text` is an IP address in one of the usual textual forms (IPv6 with or without
// "::" compression, or with an embedded dotted IPv4 tail) and the address is neither an IPv4
// address nor an IPv4-mapped IPv6 address (::ffff:a.b.c.d). The empty text, host names, text that
// does not parse and addresses with a zone suffix ("fe80::1%eth0") give false. Never fails.
// Thread-safe.
bool IsIPv6(std::string_view text);

}  // namespace platform::ipv6
