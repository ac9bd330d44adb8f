#pragma once

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/value/map_value.h"
#include "node/agent/io/agent_frame.h"

// podwatch's reading of agent-protocol bodies: one MapValue with its type code. Header-only, so
// that agent_io (which diagtool links with its own value variant) needs no value library.
namespace agent::io {

// The byte 80 and the map's body.
inline std::string EncodeMapBody(const common::value::MapValue& m) {
  common::io::DataOutputX out;
  common::value::WriteMapValue(out, m);
  auto bytes = out.ToByteArray();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline base::Status WriteMapFrame(Conn& conn, const common::value::MapValue& m,
                                  std::chrono::milliseconds limit = kAgentWriteLimit) {
  return WriteAgentFrame(conn, EncodeMapBody(m), limit);
}

// Decodes one value from the body; anything but a MapValue, and any malformed body, is an
// error. Bytes after the value are ignored. Never throws.
inline base::Result<std::shared_ptr<common::value::MapValue>> ParseMapBody(std::string_view body) {
  try {
    common::io::DataInputX in(body);
    auto v = common::value::ReadValue(in);
    auto m = common::value::As<common::value::MapValue>(v);
    if (m == nullptr) {
      return base::Error(
          fmt::format("body is not a map value (type {})", v == nullptr ? 0 : v->GetValueType()));
    }
    return m;
  } catch (const std::exception& e) {
    return base::Error(fmt::format("malformed body: {}", e.what()));
  }
}

// Reads one frame: its header, then a body of at most `limit` bytes. A frame whose length is 0
// or below has no body and gives a null map.
inline base::Result<std::shared_ptr<common::value::MapValue>> ReadMapFrame(
    Conn& conn, int64_t limit = kMaxReadSize) {
  NetReadHelper in(conn);
  auto header = ReadAgentFrameHeader(in);
  if (!header.ok()) return header.error();
  if (header->length <= 0) return std::shared_ptr<common::value::MapValue>();
  auto body = ReadAgentFrameBody(conn, header->length, limit);
  if (!body.ok()) return body.error();
  return ParseMapBody(*body);
}

}  // namespace agent::io
