/*
 * Takes a diagtool command line from the opening of its output to the exit status. Run pins the
 * line output, RunPinned parses the flags and hands them to one command, and the command's true or
 * false becomes 0 or 1. The pin is undone before Run returns.
 */
#include "tools/debugger/app/app.h"

#include <cstdio>

#include "tools/debugger/app/containerd_command.h"
#include "tools/debugger/app/flags.h"
#include "tools/debugger/app/output.h"
#include "tools/debugger/app/run_command.h"
#include "tools/debugger/osutil/env.h"

namespace diagtool::app {
namespace {

void HeaderLines(const Flags& f) {
  Line("OUT_PREFIX:", f.outprefix, " OUT_FILE:", f.outfile);
  Line("QUORIX_CONFBASE:", f.confbase_host, " PORT:", f.confbase_port);
  // A host without a name prints nothing.
  (void)osutil::Hostname([](const std::string& name) { Line("POD:", name); });
}

// The flags, the header lines and the command, with the output already pinned.
int RunPinned(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args);
  // Without flags the parser has already settled the exit status, and no command runs.
  if (!parsed.flags) return parsed.exit_status;
  const Flags& f = *parsed.flags;
  HeaderLines(f);
  bool ok = true;
  // Constructing the session does not connect; the first containerd command that needs the client
  // does, so "run" works without a daemon.
  ContainerdSession containerd(ContainerdTarget{});
  if (f.command == "run") {
    ok = RunCommand(f);
  } else if (f.command == "containerd") {
    ok = ContainerdCommand(containerd, f.container_id);
  } else if (f.command == "allContainerd") {
    ok = AllContainerdCommand(containerd);
  }
  return ok ? 0 : 1;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  const OutputPaths paths = OutputFromEnvironment();
  auto file = OpenOutput(paths.dir, paths.file);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error().Text().c_str());
    return 2;
  }
  // The pin refers to `file`, so it must be undone before that goes out of scope at the end of
  // this function.
  PinOutput(*file, platform::format::OutputFile::Stdout(), paths.file);
  const int status = RunPinned(args);
  const bool file_failed = ReportOutputFailure();
  platform::format::LineWriter::Std().Unpin();
  // A failed output file turns only success into 1; a status of 1 or 2 stays as it is.
  return status == 0 && file_failed ? 1 : status;
}

}  // namespace diagtool::app
