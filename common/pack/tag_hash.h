#pragma once

#include <cstdint>

#include "common/io/bytes.h"
#include "common/value/map_value.h"

namespace common::io {
class DataOutputX;
}  // namespace common::io

namespace common::pack {

// The tags as a value: the byte 80 and the MapValue body.
io::Bytes EncodeTags(const value::MapValue& tags);

// Hash64 of EncodeTags(tags): the tag hash of the tagged packs.
int64_t TagHashOf(const value::MapValue& tags);

// Writes the tag hash as Decimal and then the tags as a value. When `hash` is 0 and the tags are
// not empty, the hash is computed from the encoded tags first and stored in `hash` (it then
// stays: the tagged packs keep the hash of their first write).
void WriteTagsWithHash(io::DataOutputX& out, const value::MapValue& tags, int64_t& hash);

}  // namespace common::pack
