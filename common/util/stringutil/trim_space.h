#pragma once

#include <string_view>

namespace common::util::stringutil {

// The text without the ASCII white space (blank, \t, \n, \v, \f, \r) at either end. The view
// points into `text`. Thread-safe.
std::string_view TrimSpace(std::string_view text);

}  // namespace common::util::stringutil
