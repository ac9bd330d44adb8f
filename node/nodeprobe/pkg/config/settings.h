#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "node/nodeprobe/pkg/config/config.h"

namespace nodeprobe::config {

// One setting of the record: the configuration key it is read from, the member it fills, its
// default (written as a configured text would say it, read with the member's own rule), and its
// line in the settings print. The member's type is the parse rule: a text (empty falls to the
// default), a 32-bit decimal, a Go-style boolean, or a list split at ",". The monostate member
// stands for the configuration file's path, which the print shows but the record does not hold.
// Immutable: the table is a constant.
struct Setting {
  using Member = std::variant<std::monostate, std::string Config::*, int32_t Config::*,
                              bool Config::*, std::vector<std::string> Config::*>;

  const char* key;     // nullptr: not read from the configuration (set at start-up)
  const char* label;   // nullptr: not printed
  Member member;
  const char* fallback;
  const char* suffix = "";  // printed right after the value
};

// Every setting, in the order of the settings print; the ones that are not printed follow.
std::span<const Setting> Settings();

// Stores the setting's default into `c`.
void SetDefault(const Setting& s, Config& c);
// The default of a 32-bit or boolean setting, read from its text.
int32_t FallbackInt(const Setting& s);
bool FallbackBool(const Setting& s);
// A list value: the text split at every ",", empty pieces kept.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace nodeprobe::config
