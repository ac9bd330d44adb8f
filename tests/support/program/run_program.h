#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace tests::support::program {

// How a program ended and what it wrote.
struct Outcome {
  int exit_status = -1;  // -1 when it ended by a signal
  std::string out;       // standard output
  std::string err;       // standard error
};

struct Options {
  std::vector<std::string> env;  // the whole environment, "NAME=value" each
  std::string cwd;               // empty: the test's own
  mode_t umask = 022;
  std::chrono::milliseconds limit{60000};  // then SIGKILL, and an error
};

// Runs `path` with `args` (without the program name) to its end with empty standard input.
base::Result<Outcome> RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 const Options& options);

}  // namespace tests::support::program
