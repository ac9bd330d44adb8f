/*
 * Builds the dotted text in one pass over four fixed positions, whatever the input's length.
 */
#include "common/util/iputil.h"

namespace common::util::iputil {

std::string ToString(std::optional<std::span<const uint8_t>> address) {
  std::string out;
  out.reserve(15);
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out.append(std::to_string(address && i < address->size() ? (*address)[i] : 0));
  }
  return out;
}

}  // namespace common::util::iputil
