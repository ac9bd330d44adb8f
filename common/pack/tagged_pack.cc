#include "common/pack/tagged_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/tag_hash.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

constexpr uint8_t kVersion = 0;

std::shared_ptr<value::MapValue> ReadMap(io::DataInputX& in, const char* what) {
  value::ValuePtr v = value::ReadValue(in);
  auto m = value::As<value::MapValue>(v);
  if (m == nullptr) {
    throw util::Exception(std::string(what) + " is not a map value (type code " +
                          std::to_string(v->GetValueType()) + ")");
  }
  return m;
}

}  // namespace

TaggedPack::TaggedPack() : tags_(value::NewMapValue()), body_(value::NewMapValue()) {}

void TaggedPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(kVersion).WriteText(category_);
  WriteTagsWithHash(out, *tags_, tag_hash_);
  value::WriteMapValue(out, *body_);
}

void TaggedPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  in.ReadByte();
  in.ReadText(category_);
  tag_hash_ = in.ReadDecimal();
  tags_ = ReadMap(in, "tags");
  body_ = ReadMap(in, "tagged pack data");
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
