#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/kube/client.h"
#include "platform/kube/config.h"
#include "platform/kube/exec.h"

namespace nodeprobe::handler {

// Receives one output line with its ending line feed.
using LineCallback = std::function<void(const std::string& line)>;
// The credentials and API address of the exec, asked for once the container is found.
using ExecConfigSource = std::function<base::Result<platform::kube::Config>()>;

// Runs `command` in the container `container_id` (the runtime's id, without a scheme) through
// the pod exec API: the container is looked up in the pod list of `node_name` (the last match
// wins) and the command run with the configuration of `exec_config` (the pod's service-account
// credentials and API address), asking for a terminal. After the command has ended, every complete line of its
// standard output and then of its standard error goes to `cb`; a last piece without a line
// feed is not passed. Fails with "container not found" when no container status carries the
// id, and with the exec's error otherwise; nothing is passed after a failure.
[[nodiscard]] base::Status ExecuteCommandEx(const platform::kube::Client& client,
                                            const std::string& node_name,
                                            const ExecConfigSource& exec_config,
                                            const std::string& container_id,
                                            const std::vector<std::string>& command,
                                            const LineCallback& cb,
                                            const platform::kube::ExecLimits& limits = {});

// The same with the routes' Kubernetes client, NODE_NAME and the in-cluster configuration.
// `flag` is unused: a terminal is asked for whatever its value.
[[nodiscard]] base::Status ExecuteCommandEx(const std::string& container_id,
                                            const std::vector<std::string>& command, bool flag,
                                            const LineCallback& cb);

}  // namespace nodeprobe::handler
