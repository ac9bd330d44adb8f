#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/format/line_writer.h"

namespace diagtool::app {

// The 93 "=" characters that frame each block of output.
inline const std::string& Sep() {
  static const std::string sep(93, '=');
  return sep;
}

// Makes `dir` and its missing parents (0700, before the umask) and opens `file` for appending,
// created 0600 when missing; a relative `file` is taken from the working directory, not from
// `dir`. Fails with the system's message.
base::Result<std::shared_ptr<platform::format::OutputFile>> OpenOutput(const std::string& dir,
                                                                       const std::string& file);

// Every line of diagtool goes to the output file first, then to standard output; the pin keeps
// the logger's own changes of destination from taking these lines elsewhere. `name` is the
// file's name in ReportOutputFailure's message.
void PinOutput(std::shared_ptr<platform::format::OutputFile> file,
               std::shared_ptr<platform::format::OutputFile> out =
                   platform::format::OutputFile::Stdout(),
               std::string name = "");

// Once the pinned output file has failed a write: says so on standard error, the first time only
// ("writing the output file NAME failed: REASON"), and returns true. Standard output still gets
// every line.
bool ReportOutputFailure();

// One output line: the parts joined by single blanks behind the date and time.
template <typename... A>
void Line(const A&... parts) {
  platform::format::LineWriter::Std().Println(parts...);
  (void)ReportOutputFailure();
}

}  // namespace diagtool::app
