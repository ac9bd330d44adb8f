/*
 * Reads and writes the layout shared by the count and log packs, and gives their text forms.
 * WriteTagsWithHash may fill in the tag hash during Write; Read takes the hash from the stream.
 */
#include "common/pack/tagged_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/tag_hash.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

constexpr uint8_t kVersion = 0;

// Reads a value that must be a MapValue into `m`, replacing its entries.
void ReadMapInto(io::DataInputX& in, value::MapValue& m, const char* what) {
  const uint8_t code = in.ReadByte();
  if (code != value::kMapValue) {
    value::CreateValue(code);  // raises "unknown value : " for an unknown code
    throw util::Exception(std::string(what) + " is not a map value (type code " +
                          std::to_string(code) + ")");
  }
  // Cleared after the type check, so a wrong type leaves the old entries in place.
  m.Clear();
  m.Read(in);
}

}  // namespace

void TaggedPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(kVersion).WriteText(category_);
  // Passes the mutable tag_hash_ by reference, which lets this const method keep a newly computed
  // hash.
  WriteTagsWithHash(out, tags_, tag_hash_);
  value::WriteMapValue(out, body_);
}

void TaggedPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  // The version is skipped without a check.
  in.ReadByte();
  in.ReadText(category_);
  tag_hash_ = in.ReadDecimal();
  // If this raises, the header, category and hash have already been replaced.
  ReadMapInto(in, tags_, "tags");
  ReadMapInto(in, body_, "tagged pack data");
}

std::string TagCountPack::ToString() const {
  return AbstractPack::ToString() + "  [Category= " + GetCategory() + " , tags= " +
         Tags().ToString() + " , data= " + Data().ToString() + " ]\n";
}

std::string TagLogPack::ToString() const {
  return AbstractPack::ToString() + ",category=" + GetCategory() + ",tags=" + Tags().ToString() +
         ",fields=" + Fields().ToString();
}

}  // namespace common::pack
