#pragma once

#include "node/agentlib/logutil/line_logger.h"
#include "platform/format/format.h"

namespace agent::session {

// Writes one plain log line: the operands in their default text form separated by one blank
// each (an absent error prints as "<nil>").
template <typename... Args>
void LogLine(const Args&... args) {
  agentlib::logutil::WriteLine(platform::format::Sprintln(args...));
}

}  // namespace agent::session
