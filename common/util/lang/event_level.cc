/*
 * Holds the two level tables; the second is derived from the first, so a level is entered in one
 * place.
 */
#include "common/util/lang/event_level.h"

namespace common::util::lang {

const std::map<int32_t, std::string>& EventLevelName() {
  static const auto* const names = new std::map<int32_t, std::string>{
      {30, "CRITICAL"}, {20, "WARNING"}, {10, "INFO"}, {0, "NONE"}};
  return *names;
}

const std::map<std::string, int32_t, std::less<>>& EventLevelValue() {
  static const auto* const values = [] {
    auto* m = new std::map<std::string, int32_t, std::less<>>;
    // emplace keeps the earlier entry, so if two levels shared a name, the lower level would win.
    for (const auto& [level, name] : EventLevelName()) m->emplace(name, level);
    return m;
  }();
  return *values;
}

}  // namespace common::util::lang
