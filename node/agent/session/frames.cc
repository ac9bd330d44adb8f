/*
 * Builds the frames an agent sends and reads the ones it receives. Builders write the payload
 * first and the header last, because the header call puts the header, with the payload's length,
 * in front of what the output already holds. Reading goes the other way: the header is parsed
 * first, and its length decides how much more is taken from the connection.
 */
#include "node/agent/session/frames.h"

#include "common/io/bytes.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"

namespace agent::session {

int32_t LevelWord(int32_t cypher_level) {
  if (cypher_level == 128 || cypher_level == 0) return 0;
  // For level 256 the middle byte is 32, giving 0x01200000; for 2048 it is 256, which the mask
  // cuts to 0, giving 0x01000000.
  auto middle = static_cast<uint32_t>(cypher_level / 8) & 0xFF;
  return static_cast<int32_t>(0x01000000u | middle << 16);
}

FrameHeader ParseFrameHeader(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  return FrameHeader{
      .kind = p[0],
      .code = p[1],
      .pcode = static_cast<int64_t>(common::io::LoadBigEndian64(p + 2)),
      .oid = static_cast<int32_t>(common::io::LoadBigEndian32(p + 10)),
      .word = static_cast<int32_t>(common::io::LoadBigEndian32(p + 14)),
      .length = static_cast<int32_t>(common::io::LoadBigEndian32(p + 18)),
  };
}

namespace {

// On an error `got` tells how many bytes came.
std::optional<base::Error> ReadFull(io::Conn& conn, size_t n, Bytes& out, size_t& got) {
  if (base::Status s = io::ReadExactly(conn, n, out, got); !s.ok()) return s.error();
  return std::nullopt;
}

}  // namespace

FrameRead ReadFrame(io::Conn& conn, int32_t max_length) {
  FrameRead r;
  Bytes header;
  r.error = ReadFull(conn, kFrameHeader, header, r.got);
  if (r.error) return r;
  r.header = ParseFrameHeader(header);
  // The sign is tested before the cast to size_t below, which would turn a negative length into a
  // huge one.
  if (r.header->length < 0 || r.header->length > max_length) {
    r.refused = true;
    return r;
  }
  r.error = ReadFull(conn, static_cast<size_t>(r.header->length), r.payload, r.got);
  return r;
}

Bytes BuildKeyRequest(int32_t cypher_level, int64_t pcode, int32_t oid, std::string_view greeting,
                      std::string_view oname, int32_t address,
                      const agentlib::crypto::Cypher& master) {
  common::io::DataOutputX payload;
  payload.WriteText(greeting).WriteText(oname).WriteInt(address);
  common::io::DataOutputX out;
  if (cypher_level > 0) {
    // Encryption covers the payload alone and can lengthen it: the 17 bytes of greeting HELLO,
    // name node-1 and an address become 32.
    out.WriteBytes(master.Encrypt(payload.ToByteArray()));
  } else {
    out.WriteBytes(payload.ToByteArray());
  }
  out.WriteSecureHeader(0x01, cypher_level == 128 ? 0xFF : 0xFD, pcode, oid,
                        LevelWord(cypher_level));
  return out.TakeBytes();
}

Bytes BuildDataFrame(int64_t pcode, int32_t oid, int32_t transfer_key,
                     const common::pack::Pack& pack) {
  common::io::DataOutputX out;
  common::pack::WritePack(out, pack);
  out.WriteSecureHeader(0x01, 0x00, pcode, oid, transfer_key);
  return out.TakeBytes();
}

Bytes BuildOnewayFrame(int64_t pcode, int64_t key_hash, const common::pack::Pack& pack) {
  common::io::DataOutputX out;
  common::pack::WritePack(out, pack);
  // The 64-bit key hash fills the place where other frames have the object id and the word.
  out.WriteOneWayHeader(0x0A, 0x00, pcode, key_hash);
  return out.TakeBytes();
}

}  // namespace agent::session
