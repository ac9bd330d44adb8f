#include "tests/support/logcapture/captured_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/format/line_writer.h"

namespace tests::support {

CapturedLines::CapturedLines() {
  std::string tmpl = "/tmp/qxlinesXXXXXX";
  int fd = ::mkstemp(tmpl.data());
  path_ = tmpl;
  platform::format::LineWriter::Std().SetOutput({platform::format::OutputFile::Own(fd)});
}

CapturedLines::~CapturedLines() {
  platform::format::LineWriter::Std().SetOutput({platform::format::OutputFile::Stderr()});
  ::unlink(path_.c_str());
}

std::string CapturedLines::Text() const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tests::support
