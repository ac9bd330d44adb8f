#include "node/nodeprobe/pkg/model/json_fields.h"

#include <time.h>

#include <cstdio>
#include <string>

namespace nodeprobe::model {

using nlohmann::json;

const json* TypedMember(const json& object, const char* key, json::value_t type, bool& bad) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  bool same =
      it->type() == type || (type == json::value_t::number_integer && it->is_number_unsigned());
  if (!same) {
    bad = true;
    return nullptr;
  }
  return &*it;
}

std::string StringMember(const json& object, const char* key, bool& bad) {
  const json* v = TypedMember(object, key, json::value_t::string, bad);
  return v ? v->get<std::string>() : std::string();
}

int64_t IntMember(const json& object, const char* key, bool& bad) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  bad = true;
  return 0;
}

std::optional<platform::json::Timestamp> ParseRfc3339(std::string_view text) {
  std::string s(text);
  struct tm tm {};
  int used = 0;
  if (sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
             &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) != 6 ||
      used != 19) {
    return std::nullopt;
  }
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    int64_t scale = 100000000;
    size_t digits = 0;
    for (++i; i < s.size() && isdigit(static_cast<unsigned char>(s[i])); ++i, ++digits) {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
    }
    if (digits == 0 || digits > 9) return std::nullopt;
  }
  int offset = 0;
  if (i + 1 == s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    offset = 0;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int hh = 0, mm = 0;
    if (sscanf(s.c_str() + i + 1, "%2d:%2d", &hh, &mm) != 2 || hh > 23 || mm > 59)
      return std::nullopt;
    offset = (s[i] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  } else {
    return std::nullopt;
  }
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  // Go's zero time, which the runtimes write for a time not yet reached ("finished").
  constexpr int64_t kZeroTimeSeconds = -62135596800;
  if (secs == kZeroTimeSeconds && nanos == 0) return platform::json::Timestamp();
  // The clock counts nanoseconds in 64 bits: other instants outside its range are refused.
  int64_t count = 0;
  if (__builtin_mul_overflow(secs, int64_t{1000000000}, &count) ||
      __builtin_add_overflow(count, nanos, &count)) {
    return std::nullopt;
  }
  auto at = platform::json::Timestamp::Clock::time_point(std::chrono::nanoseconds(count));
  return platform::json::Timestamp(at, offset);
}

platform::json::Timestamp TimeMember(const json& object, const char* key, bool& bad) {
  const json* v = TypedMember(object, key, json::value_t::string, bad);
  if (!v) return {};
  std::optional<platform::json::Timestamp> t = ParseRfc3339(v->get_ref<const std::string&>());
  if (!t) {
    bad = true;
    return {};
  }
  return *t;
}

}  // namespace nodeprobe::model
