/*
 * Reads typed members out of parsed JSON documents and converts their time texts. The readers take
 * a shared `bad` flag that they set on a wrong type or malformed time and do not clear, so a
 * caller can read many members and test it once at the end.
 */
#include "node/nodeprobe/pkg/model/json_fields.h"

#include <chrono>
#include <string>

#include "platform/kube/api_time.h"

namespace nodeprobe::model {

using nlohmann::json;

const json* TypedMember(const json& object, const char* key, json::value_t type, bool& bad) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // nlohmann::json stores a parsed non-negative integer as number_unsigned, so without the second
  // half a plain 5 would fail a request for number_integer.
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
  // True for signed and unsigned integers alike. A literal such as 2.0 is parsed as a float and is
  // therefore bad.
  if (it->is_number_integer()) return it->get<int64_t>();
  bad = true;
  return 0;
}

std::optional<platform::json::Timestamp> ParseRfc3339(std::string_view text) {
  // Go's zero time, which the runtimes write for a time not yet reached ("finished"), lies
  // before what the clock's 64-bit nanoseconds hold.
  if (text == "0001-01-01T00:00:00Z") return platform::json::Timestamp();
  int offset = 0;
  const std::optional<int64_t> ns = platform::kube::ParseApiTimeNanos(text, &offset);
  if (!ns) return std::nullopt;
  return platform::json::Timestamp(
      platform::json::Timestamp::Clock::time_point(std::chrono::nanoseconds(*ns)), offset);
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
