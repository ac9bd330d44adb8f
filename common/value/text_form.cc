/*
 * Turns doubles into text with fmt, answering NaN and the infinities first because fmt would spell
 * them "nan" and "inf".
 */
#include "common/value/text_form.h"

#include <cmath>

#include <fmt/format.h>

namespace common::value {

std::string FixedText(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "+Inf" : "-Inf";
  }
  return fmt::format("{:.6f}", v);
}

std::string ShortestText(double v) {
  if (std::isnan(v)) {
    return "NaN";
  }
  if (std::isinf(v)) {
    return v > 0 ? "+Inf" : "-Inf";
  }
  return fmt::format("{}", v);
}

}  // namespace common::value
