#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace tests::support::runtimes {

// Runs a program (looked up in PATH) to its end with `input` on its standard input; its
// standard output and error together, or an error naming the exit status and that output.
base::Result<std::string> Run(const std::vector<std::string>& argv, const std::string& input = "");

// Starts a program in the background with its output appended to `log_path`.
base::Result<pid_t> Spawn(const std::vector<std::string>& argv, const std::string& log_path);

// Sends SIGTERM, waits up to `grace_ms`, then SIGKILL; reaps the child.
void Stop(pid_t pid, int grace_ms = 5000);

// Waits until `path` accepts a Unix stream connection, up to `limit_ms`.
bool WaitForSocket(const std::string& path, int limit_ms);

}  // namespace tests::support::runtimes
