/*
 * Encodes and decodes the header in front of a pack's body, picking one of two layouts on write
 * and telling them apart on read by the first byte.
 */
#include "common/pack/pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {
namespace {
// A Decimal's type byte is at most 8, so a larger first byte can only be this marker.
constexpr uint8_t kLongHeader = 9;
}  // namespace

void AbstractPack::Write(io::DataOutputX& out) const {
  if (okind_ == 0 && onode_ == 0) {
    out.WriteDecimal(pcode_).WriteInt(oid_).WriteLong(time_);
    return;
  }
  out.WriteByte(kLongHeader)
      .WriteDecimal(pcode_)
      .WriteInt(oid_)
      .WriteInt(okind_)
      .WriteInt(onode_)
      .WriteLong(time_);
}

void AbstractPack::Read(io::DataInputX& in) {
  const uint8_t first = in.ReadByte();
  if (first > 8) {
    pcode_ = in.ReadDecimal();
    oid_ = in.ReadInt();
    okind_ = in.ReadInt();
    onode_ = in.ReadInt();
  } else {
    // The first byte is already consumed and is itself the length of Pcode, so it is passed on
    // instead of being read again: 01 followed by 05 gives 5, and 00 gives 0 with no further byte.
    pcode_ = in.ReadDecimalLen(first);
    oid_ = in.ReadInt();
  }
  time_ = in.ReadLong();
}

std::string AbstractPack::ToString() const {
  return "\nPcode= " + std::to_string(pcode_) + " ,Oid= " + std::to_string(oid_) +
         " ,Okind= " + std::to_string(okind_) + " ,ONode= " + std::to_string(onode_) +
         " ,Time= " + std::to_string(time_) + "\n";
}

}  // namespace common::pack
