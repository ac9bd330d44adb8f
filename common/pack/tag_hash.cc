/*
 * Encodes tags and hashes the encoding, so the hash depends on the order of the tags too.
 */
#include "common/pack/tag_hash.h"

#include "common/io/data_output_x.h"
#include "common/util/hash.h"

namespace common::pack {

io::Bytes EncodeTags(const value::MapValue& tags) {
  io::DataOutputX out;
  value::WriteMapValue(out, tags);
  return out.TakeBytes();
}

int64_t TagHashOf(const value::MapValue& tags) { return util::hash::Hash64(EncodeTags(tags)); }

void WriteTagsWithHash(io::DataOutputX& out, const value::MapValue& tags, int64_t& hash) {
  // A hash already set is written even if the tags have changed since.
  if (hash != 0 || tags.IsEmpty()) {
    out.WriteDecimal(hash);
    value::WriteMapValue(out, tags);
    return;
  }
  // Encoded once: the bytes hashed are the bytes written.
  const io::Bytes encoded = EncodeTags(tags);
  hash = util::hash::Hash64(encoded);
  out.WriteDecimal(hash).WriteBytes(encoded);
}

}  // namespace common::pack
