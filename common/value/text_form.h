#pragma once

#include <string>

namespace common::value {

// The text of a float or double in the values' text forms: fixed-point with six digits after
// the point (1.5 gives "1.500000"), NaN as "NaN", the infinities as "+Inf" and "-Inf".
std::string FixedText(double v);

// The shortest decimal text that reads back as the same double (4 gives "4", 0.1 gives "0.1").
std::string ShortestText(double v);

}  // namespace common::value
