/*
 * Classifies an address text by letting inet_pton parse it, first as IPv4 and then as IPv6, and
 * then checking the parsed bytes for the IPv4-mapped prefix.
 */
#include "platform/ipv6/is_ipv6.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace platform::ipv6 {

namespace {

// The longest textual IPv6 address is 45 characters; anything longer cannot parse.
constexpr std::size_t kMaxTextLength = 64;

bool IsV4Mapped(const in6_addr& addr) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr.s6_addr, kPrefix, sizeof(kPrefix)) == 0;
}

}  // namespace

bool IsIPv6(std::string_view text) {
  // inet_pton reads up to a NUL, so "::1" followed by a NUL and more text would otherwise pass.
  if (text.empty() || text.size() > kMaxTextLength ||
      std::find(text.begin(), text.end(), '\0') != text.end()) {
    return false;
  }
  const std::string copy(text);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    return false;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) {
    return false;
  }
  return !IsV4Mapped(v6);
}

}  // namespace platform::ipv6
