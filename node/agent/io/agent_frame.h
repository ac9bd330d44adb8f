#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "node/agent/io/conn.h"
#include "node/agent/io/net_helper.h"

namespace agent::io {

// The agent protocol's frame: the 16-bit magic, a signed 32-bit body length and the body bytes,
// big-endian. The body's meaning (one value with its type code) belongs to each peer's reader.
inline constexpr uint16_t kAgentFrameMagic = 0xCAFE;
inline constexpr size_t kAgentHeaderSize = 6;
// The time limit on each write call of a frame.
inline constexpr std::chrono::milliseconds kAgentWriteLimit{30000};

struct AgentFrameHeader {
  uint16_t magic = 0;
  int32_t length = 0;  // 0 or below: no body follows
};

// The magic, the body's length and the body.
std::string EncodeAgentFrame(std::string_view body);

// Writes one frame with the write limit renewed before each write call; a failed write closes
// the connection and returns its error.
base::Status WriteAgentFrame(Conn& conn, std::string_view body,
                             std::chrono::milliseconds limit = kAgentWriteLimit);

// Reads the 6 header bytes. The magic is returned, not checked.
base::Result<AgentFrameHeader> ReadAgentFrameHeader(NetReadHelper& in);

// Reads exactly `length` body bytes. A length above `limit` (or negative) fails with
// "ILLEGAL MEMORY SIZE REQUEST n" before anything is read. The buffer grows with the bytes that
// arrive, so a peer that claims a large body and sends little costs little memory. A read
// error drops what arrived.
base::Result<std::string> ReadAgentFrameBody(Conn& conn, int64_t length,
                                             int64_t limit = kMaxReadSize);

}  // namespace agent::io
