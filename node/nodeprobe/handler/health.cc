/*
 * Answers each request with the same JSON body, reading no state.
 */
#include "node/nodeprobe/handler/health.h"

namespace nodeprobe::handler {

void HealthHandler(platform::http::Request&, platform::http::Response& res) {
  platform::http::Json(res, "{\"OK\": 1}");
}

}  // namespace nodeprobe::handler
