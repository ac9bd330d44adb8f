/*
 * Builds, sends and reads frames by combining the big-endian helpers with Conn. A reader takes the
 * header first, decides from its length whether a body follows, and then asks for the body on the
 * same connection.
 */
#include "node/agent/io/agent_frame.h"

#include <fmt/format.h>

namespace agent::io {

using base::Error;
using base::Result;

namespace {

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
  // ReadShort is signed, so the bytes CA FE arrive as -13570; the cast turns that back into
  // 0xCAFE, which compares equal to kAgentFrameMagic.
  return AgentFrameHeader{static_cast<uint16_t>(*magic), *length};
}

Result<std::string> ReadAgentFrameBody(Conn& conn, int64_t length, int64_t limit) {
  // Checked while the length is still signed: -1 cast to size_t would ask for an enormous body.
  if (length < 0 || length > limit) {
    return Error(fmt::format("ILLEGAL MEMORY SIZE REQUEST {}", length));
  }
  std::string body;
  size_t filled = 0;
  if (base::Status s = ReadExactly(conn, static_cast<size_t>(length), body, filled); !s.ok()) {
    return s.error();
  }
  return body;
}

}  // namespace agent::io
