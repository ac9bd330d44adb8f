#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/pack/pack.h"
#include "common/pack/put_conversion.h"
#include "common/value/map_value.h"

namespace common::pack {

// The layout shared by TagCountPack and TagLogPack: after the header, a version byte 0, the
// Category as Text, the tag hash as Decimal, the tags as a value (80 and a MapValue body) and a
// second map as a value (the data of TagCountPack, the fields of TagLogPack).
//
// The tag hash is Hash64 of the encoded tags (the byte 80 and their body). The first Write of a
// pack whose hash is 0 and whose tags are not empty computes and keeps it ("sticky"): later
// changes to the tags do not change it, and a pack read from the wire keeps the hash it was
// read with, unchecked. That first Write is the one const method that changes the pack.
// Read raises common::util::Exception when the tags or the second map is not a MapValue.
// A first Write that computes the hash changes the pack, so it counts as a write.
// Writes require external synchronization.
class TaggedPack : public AbstractPack {
 public:
  const std::string& GetCategory() const { return category_; }
  void SetCategory(std::string category) { category_ = std::move(category); }

  // Stores a TextValue in the tags.
  void PutTag(std::string_view key, std::string v) { tags_.PutString(key, std::move(v)); }
  // The text of a TextValue tag; "" when absent or of another type.
  std::string GetTag(std::string_view key) const { return tags_.GetString(key); }
  value::MapValue& Tags() { return tags_; }
  const value::MapValue& Tags() const { return tags_; }

  // The entry of the second map, or null.
  value::ValuePtr Get(std::string_view key) const { return body_.Get(key); }
  // The entry as a number (TagCountPack's table): integers and floats as they are, summaries as
  // their average, anything else 0; GetLong truncates floats toward zero (NaN and out-of-range
  // give INT64_MIN).
  double GetFloat(std::string_view key) const { return NumberAsDouble(body_.Get(key).get()); }
  int64_t GetLong(std::string_view key) const { return NumberAsLong(body_.Get(key).get()); }
  bool IsEmpty() const { return body_.IsEmpty(); }
  size_t Size() const { return body_.Size(); }
  // Empties the second map; the tags and the tag hash stay.
  void Clear() { body_.Clear(); }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;

 protected:
  TaggedPack() = default;

  int64_t tag_hash() const { return tag_hash_; }
  value::MapValue& body() { return body_; }
  const value::MapValue& body() const { return body_; }

 private:
  std::string category_;
  mutable int64_t tag_hash_ = 0;
  value::MapValue tags_;
  value::MapValue body_;
};

// The general metric record (0x1601): tags name the measured thing, Data holds the figures.
// Writes require external synchronization.
class TagCountPack final : public TaggedPack {
 public:
  static constexpr int16_t kType = kTagCountPack;

  TagCountPack() = default;

  int16_t GetPackType() const override { return kType; }
  int64_t GetTagHash() const { return tag_hash(); }

  // Stores `arg` in Data, converted as the PutRule::kCount column of put_conversion.h says.
  template <typename T>
  void Put(std::string_view key, T&& arg) {
    body().Put(key, ToPutValue(PutRule::kCount, std::forward<T>(arg)));
  }
  value::MapValue& Data() { return body(); }
  const value::MapValue& Data() const { return body(); }

  // The header's text, " [Category=", the category, ", tags=", the tags, ", data=", the data
  // and "]", one blank between every two of them, and a newline.
  std::string ToString() const override;
};

// A log record (0x1602): the layout of TagCountPack with log Fields in place of Data.
// Writes require external synchronization.
class TagLogPack final : public TaggedPack {
 public:
  static constexpr int16_t kType = kTagLogPack;

  TagLogPack() = default;

  int16_t GetPackType() const override { return kType; }

  // Stores a DecimalValue in the tags.
  void PutTagLong(std::string_view key, int64_t v) { Tags().PutLong(key, v); }
  // Stores `arg` in Fields as the PutRule::kLog column of put_conversion.h says; the argument
  // types it does not take raise common::util::Exception and store nothing.
  template <typename T>
  void Put(std::string_view key, T&& arg) {
    body().Put(key, ToPutValue(PutRule::kLog, std::forward<T>(arg)));
  }
  value::MapValue& Fields() { return body(); }
  const value::MapValue& Fields() const { return body(); }

  // The header's text, ",category=", the category, ",tags=", the tags, ",fields=", the fields.
  std::string ToString() const override;
};

inline std::unique_ptr<TagCountPack> NewTagCountPack() { return std::make_unique<TagCountPack>(); }
inline std::unique_ptr<TagLogPack> NewTagLogPack() { return std::make_unique<TagLogPack>(); }

}  // namespace common::pack
