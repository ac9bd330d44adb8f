#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// Percent-decodes a path ('+' stays '+'); none when an escape is malformed.
std::optional<std::string> UnescapePath(std::string_view s);
// Percent-decodes a query component ('+' becomes a blank); none when an escape is malformed.
std::optional<std::string> UnescapeQuery(std::string_view s);
// Escapes a decoded path for a Location header: "/", unreserved and sub-delimiter characters
// stay, everything else becomes %XX.
std::string EscapePath(std::string_view path);

// The lexically cleanest path: doubled "/", "." and ".." elements removed, rooted at "/", a
// trailing "/" kept (so "/container/" stays as it is). The empty path gives "/".
std::string CleanPath(std::string_view path);

// Splits a query at "&" and ";" into decoded key/value pairs in their order; a key without "="
// has the empty value; pairs with a malformed escape are left out.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

}  // namespace platform::http
