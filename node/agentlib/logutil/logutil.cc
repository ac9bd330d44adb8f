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

void PrintLine(std::string_view code, std::string_view text) {
  WriteLine(Bracketed(code, text));
}

void ErrorLine(std::string_view code, std::string_view text) {
  WriteLine(common::util::ansi::Red(Bracketed(code, text)));
}

}  // namespace agentlib::logutil
