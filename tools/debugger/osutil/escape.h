#pragma once

#include <string>
#include <string_view>

namespace diagtool::osutil {

// The text with every control byte (below 0x20, and 0x7f) written as \xNN, so that bytes a peer
// sent never reach the terminal raw. Backslashes are doubled so the form reads back unambiguously.
std::string EscapeControl(std::string_view text);

}  // namespace diagtool::osutil
