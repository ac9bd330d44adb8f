#pragma once

#include "platform/http/message.h"

namespace nodeprobe::handler {

// 200, "application/json", the 9 bytes {"OK": 1}. Served on the server's I/O thread, so it
// must stay free of locks, peers and I/O.
void HealthHandler(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
