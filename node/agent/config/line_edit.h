#pragma once

#include <map>
#include <string>
#include <string_view>

namespace agent::config {

// False for a key or value that must never be written into the file: one holding a line end
// (it would add lines of its own) or a "${" reference (it would read back another key or the
// environment).
bool IsWritable(std::string_view text);

// The properties text `text` with the lines of the keys in `changes` replaced by "key=value"
// (later lines of the same key are dropped) and the keys it lacks appended in ascending order.
// Every other line, comment and continuation stays byte for byte. Keys and values are escaped so
// that the properties reader gives them back unchanged.
// REQUIRES: every key and value IsWritable, and no key is empty.
std::string EditLines(std::string_view text, const std::map<std::string, std::string>& changes);

}  // namespace agent::config
