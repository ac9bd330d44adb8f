/*
 * Colours a text red for terminals, or returns a plain copy while the switch is off.
 */
#include "common/util/ansi.h"

namespace common::util::ansi {

std::string Red(std::string_view text) {
  // Relaxed order is enough, as the flag guards no other data.
  if (!enable.load(std::memory_order_relaxed)) return std::string(text);
  constexpr std::string_view kRed = "\x1b[31m";
  constexpr std::string_view kReset = "\x1b[0m";
  std::string out;
  out.reserve(kRed.size() + text.size() + kReset.size());
  out.append(kRed).append(text).append(kReset);
  return out;
}

}  // namespace common::util::ansi
