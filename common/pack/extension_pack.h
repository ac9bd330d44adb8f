#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/hmap/string_int_linked_map.h"
#include "common/pack/pack.h"
#include "common/value/map_value.h"

namespace common::pack {

// The extension header table's form: a Decimal count, then per entry in order the key as Text
// and the value as an int. The reader drops an empty key, as the table does.
void ToHeaderBytes(io::DataOutputX& out, const hmap::StringIntLinkedMap& header);
hmap::StringIntLinkedMap ToHeaderObject(io::DataInputX& in);

// An extension payload (0x1600): a version byte 0, IsProjectWide as a bool, the header table,
// then Value with its type code. Read raises common::util::Exception for a payload that is not
// an integer-keyed map.
// Const methods may be called concurrently; anything else needs external synchronization.
class ExtensionPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kExtensionPack;
  int16_t GetPackType() const override { return kType; }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

  bool IsProjectWide = false;
  hmap::StringIntLinkedMap Header;
  std::shared_ptr<value::IntMapValue> Value = value::NewIntMapValue();
};

inline std::unique_ptr<ExtensionPack> NewExtensionPack() {
  return std::make_unique<ExtensionPack>();
}

}  // namespace common::pack
