#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "common/io/bytes.h"
#include "common/pack/pack.h"
#include "node/agent/io/conn.h"
#include "node/agentlib/crypto/cypher.h"

namespace agent::session {

using common::io::Bytes;

// Every frame of the collector protocol starts with a 22-byte header whose last int is the
// length of what follows.
inline constexpr size_t kFrameHeader = 22;
// The largest key-exchange answer and incoming payload an agent accepts.
inline constexpr int32_t kMaxAnswer = 1024;
inline constexpr int32_t kMaxIncoming = 8388608;
// The incoming frame code of a time sync.
inline constexpr uint8_t kTimeSync = 0xFE;

// The fields of a frame header, as every frame lays them out: two code bytes, the project
// code, the object id, a word (the transfer key, the level word or unused), and the length of
// what follows.
struct FrameHeader {
  uint8_t kind = 0;
  uint8_t code = 0;
  int64_t pcode = 0;
  int32_t oid = 0;
  int32_t word = 0;
  int32_t length = 0;
};

// REQUIRES: bytes holds at least kFrameHeader bytes.
FrameHeader ParseFrameHeader(std::span<const uint8_t> bytes);

// What reading one frame gave. Without `header` the header's 22 bytes did not all arrive;
// with `refused` its length was outside 0..max and no payload byte was read; otherwise `error`
// tells whether the payload broke off. `got` counts the bytes of the part that failed.
struct FrameRead {
  std::optional<FrameHeader> header;
  bool refused = false;
  Bytes payload;
  std::optional<base::Error> error;
  size_t got = 0;
};

// Reads one frame from `conn` under its read deadline: the header, then a payload of at most
// `max_length` bytes (checked before anything is allocated).
FrameRead ReadFrame(io::Conn& conn, int32_t max_length);

// The level word of the key-exchange request: 0 for cipher level 128 or 0, else the bytes
// 01, (level / 8) mod 256, 00, 00.
int32_t LevelWord(int32_t cypher_level);

// Frame A: 01, FF (level 128) or FD, the project code, the object id, the level word, then the
// length and the payload Text greeting, Text oname, int address, enciphered with `master` when
// the level is above 0.
Bytes BuildKeyRequest(int32_t cypher_level, int64_t pcode, int32_t oid, std::string_view greeting,
                      std::string_view oname, int32_t address,
                      const agentlib::crypto::Cypher& master);

// Frame C: 01, 00, the master's project code and object id, the transfer key, then the length
// and the pack as WritePack writes it. Raises common::util::Exception when the pack cannot be
// written.
Bytes BuildDataFrame(int64_t pcode, int32_t oid, int32_t transfer_key,
                     const common::pack::Pack& pack);

// Frame D: 0A, 00, the target project code, the key hash, then the length and the pack. Raises
// as BuildDataFrame.
Bytes BuildOnewayFrame(int64_t pcode, int64_t key_hash, const common::pack::Pack& pack);

}  // namespace agent::session
