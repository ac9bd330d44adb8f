#pragma once

#include "platform/http/message.h"

namespace nodeprobe::handler {

// 200, "application/json", the 9 bytes {"OK": 1}.
void HealthHandler(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
