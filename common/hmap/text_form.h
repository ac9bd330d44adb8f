#pragma once

#include <string>
#include <string_view>

namespace common::hmap {

// The text form shared by the maps and sets: "{", every entry's ToString() followed by
// `after_each`, with ", " between entries, then "}". The empty map gives "{}". Core is an
// ordered or unordered core; entries come in its order, under its lock.
template <typename Core>
std::string BracedList(Core& core, std::string_view after_each = {}) {
  std::string out = "{";
  bool first = true;
  core.ForEach([&](const auto& entry) {
    if (!first) out += ", ";
    first = false;
    out += entry.ToString();
    out += after_each;
  });
  out += "}";
  return out;
}

}  // namespace common::hmap
