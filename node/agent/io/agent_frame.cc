#include "node/agent/io/agent_frame.h"

#include <fmt/format.h>

#include <algorithm>

namespace agent::io {

using base::Error;
using base::Result;

namespace {

// The first read's room; later reads double it up to the claimed length.
constexpr size_t kFirstChunk = 64 * 1024;

void PutBigEndian(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string EncodeAgentFrame(std::string_view body) {
  std::string out;
  out.reserve(kAgentHeaderSize + body.size());
  PutBigEndian(out, kAgentFrameMagic, 2);
  PutBigEndian(out, static_cast<uint32_t>(body.size()), 4);
  out.append(body);
  return out;
}

base::Status WriteAgentFrame(Conn& conn, std::string_view body, std::chrono::milliseconds limit) {
  NetWriteHelper w(conn);
  return w.WriteBytes(EncodeAgentFrame(body), limit);
}

Result<AgentFrameHeader> ReadAgentFrameHeader(NetReadHelper& in) {
  auto magic = in.ReadShort();
  if (!magic.ok()) return magic.error();
  auto length = in.ReadInt();
  if (!length.ok()) return length.error();
  return AgentFrameHeader{static_cast<uint16_t>(*magic), *length};
}

Result<std::string> ReadAgentFrameBody(Conn& conn, int64_t length, int64_t limit) {
  if (length < 0 || length > limit) {
    return Error(fmt::format("ILLEGAL MEMORY SIZE REQUEST {}", length));
  }
  const auto want = static_cast<size_t>(length);
  std::string body;
  body.resize(std::min(want, kFirstChunk));
  size_t filled = 0;
  while (filled < want) {
    if (filled == body.size()) body.resize(std::min(want, body.size() * 2));
    auto got = conn.Read(reinterpret_cast<uint8_t*>(body.data()) + filled, body.size() - filled);
    if (!got.ok()) return got.error();
    filled += *got;
  }
  return body;
}

}  // namespace agent::io
