/*
 * Serves two fixed lookup tables, number to name and name to number, the second derived from the
 * first so that they cannot drift apart.
 */
#include "node/tools/util/event_status.h"

namespace tools::util {

const std::map<int32_t, std::string>& EventStatusName() {
  static const std::map<int32_t, std::string> names = {{1, "ON"}, {2, "OFF"}, {4, "DISABLED"}, {8, "ACKNOWLEDGE"}};
  return names;
}

const std::map<std::string, int32_t, std::less<>>& EventStatusValue() {
  static const std::map<std::string, int32_t, std::less<>> values = [] {
    std::map<std::string, int32_t, std::less<>> m;
    // Names are distinct, so emplace drops none.
    for (const auto& [value, name] : EventStatusName()) m.emplace(name, value);
    return m;
  }();
  return values;
}

}  // namespace tools::util
