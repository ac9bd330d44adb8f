#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace nodeprobe::osinfo {

// One TCP socket as the socket tables describe it. Addresses are IPv4 numbers
// (a*2^24 + b*2^16 + c*2^8 + d); of an IPv6 address only its last 32 bits are kept, as the
// tables' readers do, so an IPv4-mapped address gives its IPv4 address.
struct TcpSocketFacts {
  uint32_t local_address = 0;
  uint16_t local_port = 0;
  uint32_t remote_address = 0;
  uint16_t remote_port = 0;
  uint64_t inode = 0;
};

// The TCP sockets of both address families of the caller's network namespace, from the kernel's
// socket-diagnostics netlink interface, in the states for which /proc/net/tcp and tcp6 give a
// full line (every state but TIME_WAIT and pending connection requests). Fails when netlink is
// refused (a seccomp profile, an old kernel) or answers with an error or malformed messages.
// Thread-safe.
[[nodiscard]] base::Result<std::vector<TcpSocketFacts>> DumpTcpSockets();

}  // namespace nodeprobe::osinfo
