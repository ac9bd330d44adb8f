/*
 * Builds log lines of the form "[code] text" and hands them to the line writer. Building is kept
 * apart from writing so that a line can first pass through a RepeatFolder.
 */
#include "node/agentlib/logutil/logutil.h"

#include "common/util/ansi.h"
#include "node/agentlib/logutil/line_logger.h"

namespace agentlib::logutil {

namespace {

std::string Bracketed(std::string_view code, std::string_view text) {
  std::string line = "[";
  line.append(code);
  line.append("] ");
  line.append(text);
  return line;
}

}  // namespace

std::string PrintText(std::string_view code, std::string_view text) {
  return Bracketed(code, text);
}

std::string ErrorText(std::string_view code, std::string_view text) {
  // The colour covers the brackets too, but not the date, which WriteLine puts in front
  // afterwards.
  return common::util::ansi::Red(Bracketed(code, text));
}

void PrintLine(std::string_view code, std::string_view text) { WriteLine(PrintText(code, text)); }

void ErrorLine(std::string_view code, std::string_view text) { WriteLine(ErrorText(code, text)); }

void WriteFolded(RepeatFolder& folder, const std::string& line) {
  // Folds before the date is added, since copies from different seconds would not compare equal
  // with it. One call may write no line or several.
  for (const std::string& out : folder.Fold(line)) WriteLine(out);
}

}  // namespace agentlib::logutil
