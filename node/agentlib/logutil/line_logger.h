#pragma once

#include <string_view>

#include "platform/format/line_writer.h"

namespace agentlib::logutil {

// The agent's plain line logger is the process-wide line writer: date and time prefix, standard
// error, one whole line per call (a line end is added when the text lacks one).
inline void WriteLine(std::string_view text) { platform::format::LineWriter::Std().Output(text); }

}  // namespace agentlib::logutil
