#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::httpclient {

// The parts of an "http://" or "https://" URL that a request needs.
struct Url {
  bool tls = true;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string target;  // path and query, "/" when the URL has none

  // The Host header value: the host, bracketed when it holds ":", then ":" and the port.
  std::string HostHeader() const;
};

// Splits a URL. The authority is what follows "//" up to the first "/" or "?". A bracketed
// host ("[::1]:6443") ends at its "]"; otherwise the port is what follows the last ":", so a
// bare IPv6 address with a port ("::1:2379") still names its host. Without a port, 443 or 80.
// Fails for another scheme, an empty host, or a port that is not a number in 1..65535.
base::Result<Url> ParseUrl(std::string_view url);

}  // namespace platform::httpclient
