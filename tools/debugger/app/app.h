#pragma once

#include <string>
#include <vector>

namespace diagtool::app {

// diagtool after the start-up it shares with nodeprobe: opens the output directory and file that
// the environment names (before the flags are parsed), pins the line output to that file and
// standard output, parses the command line, prints the three header lines and runs the one
// command named. Returns the exit status: 0 when the command's checks all passed (or no command
// was named), 1 when one failed or the output file missed a line (said on standard error), 2
// when the output cannot be opened or the command line is wrong.
int Run(const std::vector<std::string>& args);

}  // namespace diagtool::app
