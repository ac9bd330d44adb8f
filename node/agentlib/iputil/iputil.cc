/*
 * Converts between dotted IPv4 text and four bytes, most significant first. ToBytes splits the
 * text before it reads any number, so a wrong count of parts gives all zeros while an unreadable
 * part spoils only its own byte.
 */
#include "node/agentlib/iputil/iputil.h"

#include <vector>

#include "common/io/bytes.h"
#include "common/util/iputil.h"
#include "platform/format/strconv.h"

namespace agentlib::iputil {

namespace {

// A decimal with an optional sign; false when the text is no decimal or leaves the 64-bit range.
bool ParseDecimal(std::string_view s, int64_t* out) {
  auto v = platform::format::ParseInt(s, 64);
  if (v.has_value()) *out = *v;
  return v.has_value();
}

}  // namespace

std::array<uint8_t, 4> ToBytes(std::string_view dotted) {
  std::array<uint8_t, 4> out{};
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    parts.push_back(dotted.substr(start, dot == std::string_view::npos ? dot : dot - start));
    // A fifth part is enough to refuse the text, so the split stops there and long input does not
    // grow the list.
    if (dot == std::string_view::npos || parts.size() > 4) break;
    start = dot + 1;
  }
  if (dotted.empty() || parts.size() != 4) return out;
  for (size_t i = 0; i < 4; ++i) {
    int64_t v = 0;
    // Keeps the low 8 bits: 300 is 0x12C and gives 0x2C, which is 44, and -1 gives 255.
    if (ParseDecimal(parts[i], &v)) out[i] = static_cast<uint8_t>(v & 0xFF);
  }
  return out;
}

std::string ToStringInt(int32_t address) {
  std::array<uint8_t, 4> bytes;
  common::io::StoreBigEndian32(bytes.data(), static_cast<uint32_t>(address));
  return common::util::iputil::ToString(std::span<const uint8_t>(bytes));
}

}  // namespace agentlib::iputil
