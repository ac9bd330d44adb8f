#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "platform/format/line_writer.h"
#include "platform/http/message.h"
#include "platform/json/writer.h"

namespace controlplane::router::internal {

// A JSON number member; a NaN or infinite value, which JSON cannot hold, is written as null so
// that one odd sample does not blank the whole answer.
inline void Number(platform::json::Writer& w, std::string_view key, double v) {
  w.Key(key);
  if (std::isfinite(v)) {
    w.Float64(v);
  } else {
    w.Null();
  }
}

// A writer for planeprobe's answers: compact, empty lists as [].
inline platform::json::Writer NewWriter() {
  return platform::json::Writer(platform::json::EmptyList::kBrackets);
}

// Answers with the writer's text and a line end, status 200 and the server's default text
// content type. An encoding failure is logged and answered with an empty body.
void WriteToJson(platform::http::Response& res, platform::json::Writer& w,
                 platform::format::LineWriter& log);

}  // namespace controlplane::router::internal
