/*
 * Takes the host's IPv4 address from the list getifaddrs returns, by turning each entry into a
 * number where 0 means that the search goes on.
 */
#include "node/agent/session/my_addr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace agent::session {

namespace {

// The address as a host-order number, or 0 for none, loopback or another family.
uint32_t Ipv4Of(const sockaddr* sa) {
  // getifaddrs leaves the address null for an interface that has none.
  if (sa == nullptr) return 0;
  uint32_t host = 0;
  if (sa->sa_family == AF_INET) {
    host = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
  } else if (sa->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return 0;
    uint32_t net;
    // The last four of the 16 bytes hold the IPv4 address, still in network order.
    std::memcpy(&net, a6.s6_addr + 12, 4);
    host = ntohl(net);
  } else {
    return 0;
  }
  return (host >> 24) == 127 ? 0 : host;
}

}  // namespace

int32_t FirstIpv4(const ifaddrs* list) {
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (uint32_t v = Ipv4Of(i->ifa_addr); v != 0) return static_cast<int32_t>(v);
  }
  return 0;
}

int32_t GetMyAddr() {
  // A static local is initialised once even when several threads arrive together; later calls
  // return the stored number.
  static const int32_t addr = [] {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int32_t v = FirstIpv4(list);
    freeifaddrs(list);
    return v;
  }();
  return addr;
}

}  // namespace agent::session
