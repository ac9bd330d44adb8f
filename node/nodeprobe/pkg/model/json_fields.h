#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/json/timestamp.h"

namespace nodeprobe::model {

// Decoding of the runtimes' stored documents into records: an absent or null member reads as
// empty, one of another type than the record's makes the document undecodable (`bad` is set).
const nlohmann::json* TypedMember(const nlohmann::json& object, const char* key,
                                  nlohmann::json::value_t type, bool& bad);
std::string StringMember(const nlohmann::json& object, const char* key, bool& bad);
// Any JSON number without a fraction; a fractional one is bad.
int64_t IntMember(const nlohmann::json& object, const char* key, bool& bad);

// An RFC 3339 time ("2024-03-01T10:20:30.5+09:00", "...Z"); none when malformed.
std::optional<platform::json::Timestamp> ParseRfc3339(std::string_view text);
// A time member: absent or null gives the zero time; a text that is not RFC 3339 is bad.
platform::json::Timestamp TimeMember(const nlohmann::json& object, const char* key, bool& bad);

}  // namespace nodeprobe::model
