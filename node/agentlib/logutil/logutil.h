#pragma once

#include <string>
#include <string_view>

#include "node/agentlib/logutil/repeat_folder.h"
#include "platform/format/format.h"

namespace agentlib::logutil {

// Writes "[" code "] " and the operands as one plain log line.
void PrintLine(std::string_view code, std::string_view text);
// As PrintLine, with the bracketed line in red when colours are on.
void ErrorLine(std::string_view code, std::string_view text);
// The lines PrintLine and ErrorLine write, for callers that fold repeats first.
std::string PrintText(std::string_view code, std::string_view text);
std::string ErrorText(std::string_view code, std::string_view text);
// Writes what `folder` lets through of `line`.
void WriteFolded(RepeatFolder& folder, const std::string& line);

template <typename... Args>
void Println(std::string_view code, const Args&... args) {
  PrintLine(code, platform::format::Sprint(args...));
}

// The format takes Go-style verbs (%v, %s, %d, ...).
template <typename... Args>
void Printf(std::string_view code, std::string_view format, const Args&... args) {
  PrintLine(code, platform::format::Sprintf(format, args...));
}

template <typename... Args>
void Errorln(std::string_view code, const Args&... args) {
  ErrorLine(code, platform::format::Sprint(args...));
}

}  // namespace agentlib::logutil
