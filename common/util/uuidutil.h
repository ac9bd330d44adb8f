#pragma once

#include <string>

namespace common::util::uuidutil {

// A new random (version 4) UUID in the lowercase canonical form of RFC 4122, 36 characters,
// for example "1b4e28ba-2fa1-4d2e-883f-0016d3cca427". Never empty: libuuid draws from the
// kernel's random source and falls back to its own generator when that is unavailable.
// Thread-safe.
std::string Generate();

}  // namespace common::util::uuidutil
