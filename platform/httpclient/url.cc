/*
 * Splits an HTTP URL into the parts a request needs and rebuilds the Host header from them.
 * Parsing works from the left: the scheme, the authority, and then the host and port inside the
 * authority. The pieces stay views into the argument until the host and target are copied into the
 * result.
 */
#include "platform/httpclient/url.h"

#include <charconv>

namespace platform::httpclient {

using base::Error;
using base::Result;

std::string Url::HostHeader() const {
  std::string h = host.find(':') == std::string::npos ? host : "[" + host + "]";
  // The port is written even when it is the scheme's default: "example" on 443 gives
  // "example:443".
  return h + ":" + std::to_string(port);
}

Result<Url> ParseUrl(std::string_view url) {
  Url out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    out.tls = false;
    rest = url.substr(7);
  } else {
    return Error("unsupported protocol scheme in URL \"" + std::string(url) + "\"");
  }
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  out.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (out.target.front() == '?') out.target.insert(0, "/");

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return Error("missing \"]\" in host of \"" + std::string(url) + "\"");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid port in URL \"" + std::string(url) + "\"");
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("no host in URL \"" + std::string(url) + "\"");
  out.host = std::string(host);
  if (port.empty()) {
    out.port = out.tls ? 443 : 80;
    return out;
  }
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end check is what refuses "80a"; ec reports
  // overflow.
  if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) {
    return Error("invalid port \"" + std::string(port) + "\" in URL \"" + std::string(url) + "\"");
  }
  out.port = static_cast<uint16_t>(value);
  return out;
}

}  // namespace platform::httpclient
