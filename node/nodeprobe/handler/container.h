#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http/message.h"

namespace nodeprobe::handler {

// "/container/{containerid}": the runtime's inspect record as JSON.
void GetContainerInspectHandler(platform::http::Request& req, platform::http::Response& res);
// "/container/{containerid}/stats": the statistics record as JSON.
void GetContainerStatsHandler(platform::http::Request& req, platform::http::Response& res);
// "/container/{containerid}/logs": the last `tail` lines of the container's log, from the
// Kubernetes API whatever the runtime.
void GetContainerLogHandler(platform::http::Request& req, platform::http::Response& res);

// Finds the container among the pods of this node and hands its whole log (the last `tail`
// lines) to `write` in one call; nothing is written on failure. A log beyond 16 MiB fails
// with "log too large".
[[nodiscard]] base::Status getContainerLogsContainerd(
    const std::string& id, std::string_view tail,
    const std::function<void(std::string_view)>& write);

}  // namespace nodeprobe::handler
