/*
 * Finishes an answer by moving the writer's text into the response; on an encoding failure it
 * clears the body, so no earlier text goes out.
 */
#include "master/controlplane/router/internal/write_json.h"

namespace controlplane::router::internal {

void WriteToJson(platform::http::Response& res, platform::json::Writer& w,
                 platform::format::LineWriter& log) {
  res.status = 200;
  base::Result<std::string> text = w.Take();
  if (!text.ok()) {
    log.Println("fail to getData encode", text.error());
    res.body.clear();
    return;
  }
  res.body = std::move(*text);
  res.body += '\n';
}

}  // namespace controlplane::router::internal
