/*
 * Turns a socket-table field into four address bytes and two port bytes. ParseHexString cuts the
 * text at ":" and runs DecodeHex on both halves; a fault in the address fails the parse, while one
 * in the port matters only if fewer than two bytes came before it.
 */
#include "node/nodeprobe/tools/osinfo/hex_address.h"

#include "platform/format/strconv.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace nodeprobe::osinfo {

using base::Error;
using base::Result;

namespace {

using platform::format::HexValue;

// Decodes pairs of hex digits into `out` until the first fault, which it returns.
std::optional<Error> DecodeHex(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  std::size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Error(fmt::format("encoding/hex: invalid byte: {:#04x}", static_cast<uint8_t>(bad)));
    }
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // A single digit is left over; if it is no hex digit, that is reported rather than the odd
  // length.
  if (i < text.size()) {
    if (HexValue(text[i]) < 0) {
      return Error(
          fmt::format("encoding/hex: invalid byte: {:#04x}", static_cast<uint8_t>(text[i])));
    }
    return Error("encoding/hex: odd length hex string");
  }
  return std::nullopt;
}

}  // namespace

Result<HexAddress> ParseHexString(std::string_view field) {
  std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) {
    return Error("address field without ':': " + std::string(field.substr(0, 64)));
  }
  std::string_view addr_text = field.substr(0, colon);
  std::string_view rest = field.substr(colon + 1);
  std::string_view port_text = rest.substr(0, rest.find(':'));

  std::vector<uint8_t> addr;
  if (std::optional<Error> err = DecodeHex(addr_text, addr)) return *err;
  if (addr.size() < 4) return Error("address field shorter than four bytes");
  std::vector<uint8_t> port;
  (void)DecodeHex(port_text, port);
  if (port.size() < 2) return Error("port field shorter than two bytes");

  // The address bytes are taken from the end: 0100007F decodes to 1, 0, 0, 127 and gives 127, 0,
  // 0, 1. The port keeps its order: 1F90 gives 31, 144.
  const std::size_t n = addr.size();
  return HexAddress{addr[n - 1], addr[n - 2], addr[n - 3], addr[n - 4], port[0], port[1]};
}

}  // namespace nodeprobe::osinfo
