#pragma once

#include <cstdint>

struct ifaddrs;

namespace agent::session {

// The first address of the interface list, in list order, that is IPv4 (an IPv4-mapped IPv6
// address counts) and not loopback, as a big-endian 32-bit number; 0 when none qualifies.
int32_t FirstIpv4(const ifaddrs* list);

// The host's own IPv4 address (getMyAddr): looked up once, including a failed lookup, which
// gives 0 for the life of the process. Thread-safe.
int32_t GetMyAddr();

}  // namespace agent::session
