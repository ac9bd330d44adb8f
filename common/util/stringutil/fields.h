#pragma once

#include <string_view>
#include <vector>

namespace common::util::stringutil {

// The runs of `text` between ASCII white space (blank, \t, \n, \v, \f, \r), empty ones dropped,
// into `out`, which is cleared first so that one vector serves every line of a file. The views
// point into `text`. Thread-safe.
void SplitFields(std::string_view text, std::vector<std::string_view>& out);

// As SplitFields, into a new vector.
std::vector<std::string_view> Fields(std::string_view text);

}  // namespace common::util::stringutil
