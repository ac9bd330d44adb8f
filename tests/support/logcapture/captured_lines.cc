/*
 * Points a line writer at an in-memory file for the object's lifetime and, for the process-wide
 * writer, undoes that in the destructor.
 */
#include "tests/support/logcapture/captured_lines.h"

namespace tests::support {

CapturedLines::CapturedLines(CaptureOptions options) : options_(options) {
  // own_ has to be filled first, because writer() returns the private writer only once it exists.
  if (options_.own_writer) own_.emplace();
  if (!options_.date_prefix) writer().SetDatePrefix(false);
  writer().SetOutput({output_.out()});
}

CapturedLines::~CapturedLines() {
  if (options_.own_writer) return;
  auto& std_writer = platform::format::LineWriter::Std();
  std_writer.SetOutput({platform::format::OutputFile::Stderr()});
  if (!options_.date_prefix) std_writer.SetDatePrefix(true);
}

}  // namespace tests::support
