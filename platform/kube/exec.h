#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/kube/config.h"

namespace platform::kube {

struct ExecLimits {
  std::chrono::milliseconds time_limit{60000};  // the whole exchange, connect to close
  size_t max_output_bytes = 16u << 20;          // standard output and error together
};

// Receives the command's output as it arrives: channel 1 is standard output, 2 standard error.
// Returning false ends the exchange early (no error).
using ExecSink = std::function<bool(int channel, std::string_view data)>;

// The exec address of a container: `base` ("https://host:port"), then
// "/api/v1/namespaces/<ns>/pods/<pod>/exec?container=<c>&stdin=0&stdout=1&stderr=1&tty=<0|1>"
// and "&command=<arg>" per argument. Namespace and pod are escaped as path segments, the query
// values as query values (a blank as "+", other bytes outside letters, digits and "-_.~" as %XX).
std::string PodExecUrl(std::string_view base, std::string_view ns, std::string_view pod,
                       std::string_view container, const std::vector<std::string>& command,
                       bool tty);

// Runs a command through the pod exec subresource at `url` over the WebSocket remote-command
// protocol "v4.channel.k8s.io", authenticated by `config` (its token, CA and client
// certificate), handing output to `sink`. Fails on a refused upgrade (with the API's message),
// a command that ended with a non-zero exit code ("command terminated with exit code N") or
// another failure Status, output beyond max_output_bytes, and no end within time_limit.
// Thread-safe: each call has its own connection.
[[nodiscard]] base::Status StreamExec(const Config& config, std::string_view url,
                                      const ExecLimits& limits, const ExecSink& sink);

// The command's output, collected.
struct ExecOutput {
  std::string out;  // channel 1
  std::string err;  // channel 2
};

// StreamExec collecting the output; nothing of it is returned when the call fails.
[[nodiscard]] base::Result<ExecOutput> Exec(const Config& config, std::string_view url,
                                            const ExecLimits& limits = {});

}  // namespace platform::kube
