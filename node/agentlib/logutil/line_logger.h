#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace agentlib::logutil {

// The agent's plain line logger: every line gets the local date and time prefix
// "YYYY/MM/DD HH:MM:SS " and a line end, and goes to standard error as one write.
// Thread-safe.
void WriteLine(std::string_view text);

// Receives each whole line (prefix and line end included) instead of standard error. Tests use
// it; an empty function restores standard error. Returns the previous sink.
using LineSink = std::function<void(const std::string& line)>;
LineSink SetLineSink(LineSink sink);

}  // namespace agentlib::logutil
