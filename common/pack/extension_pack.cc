/*
 * Converts an ExtensionPack to and from its wire form. Write and Read must handle the same parts
 * in the same order, since nothing on the wire names them; the header table has its own pair of
 * functions, which the pack methods call between the flag and the payload.
 */
#include "common/pack/extension_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/value.h"

namespace common::pack {
namespace {
constexpr uint8_t kVersion = 0;
}  // namespace

void ToHeaderBytes(io::DataOutputX& out, const hmap::StringIntLinkedMap& header) {
  out.WriteDecimal(header.Size());
  auto entries = header.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    out.WriteText(e->GetKey()).WriteInt(e->GetValue());
  }
}

hmap::StringIntLinkedMap ToHeaderObject(io::DataInputX& in) {
  hmap::StringIntLinkedMap header;
  const int64_t n = in.ReadDecimal();
  for (int64_t i = 0; i < n; ++i) {
    // The key gets its own statement because C++ does not fix the order in which arguments are
    // evaluated, and the text must be read before the int.
    std::string key = in.ReadText();
    header.Put(key, in.ReadInt());
  }
  return header;
}

void ExtensionPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  (void)in.ReadByte();
  IsProjectWide = in.ReadBool();
  Header = ToHeaderObject(in);
  auto payload = value::As<value::IntMapValue>(value::ReadValue(in));
  if (payload == nullptr) throw util::Exception("ExtensionPack value is not an IntMapValue");
  // Assigned only after the type check, so a rejected payload leaves the former map in place.
  Value = std::move(payload);
}

void ExtensionPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(kVersion).WriteBool(IsProjectWide);
  ToHeaderBytes(out, Header);
  if (Value != nullptr) {
    Value->WriteValue(out);
  } else {
    // A null Value goes out as an empty map, because Read insists on finding one.
    value::IntMapValue().WriteValue(out);
  }
}

}  // namespace common::pack
