#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::kube {

// Parses the API's time text, RFC 3339 ("2024-03-01T10:20:30Z", with an optional fraction of
// up to nine digits and "Z" or a "+hh:mm" offset). None for any other text.
std::optional<std::chrono::system_clock::time_point> ParseApiTime(std::string_view text);

}  // namespace platform::kube
