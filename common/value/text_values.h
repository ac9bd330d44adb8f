#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/io/bytes.h"
#include "common/value/value.h"

namespace common::value {

// A text (code 50), written as Text. CompareTo is descending: 1 when this text sorts before the
// other in unsigned byte order. The bytes are taken as UTF-8 without checking.
// Const methods may be called concurrently; anything else needs external synchronization.
class TextValue final : public Value {
 public:
  static constexpr uint8_t kType = kTextValue;

  TextValue() = default;
  explicit TextValue(std::string v) : val_(std::move(v)) {}

  const std::string& Val() const { return val_; }
  void SetVal(std::string v) { val_ = std::move(v); }

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The text itself.
  std::string ToString() const override { return val_; }

 private:
  std::string val_;
};

// A byte string (code 60 as a Blob; code 61 as exactly four raw bytes, an IPv4 address).
// `Val` may be absent (std::nullopt, as left by the default constructor), which sorts before
// and differs from empty; readers and the factory make present ones. Byte strings sort
// ascending: the first differing byte (unsigned) decides, then the length difference.
// An IP4Value is always written as exactly four bytes: a shorter or absent address is padded
// with zero bytes and a longer one cut, so the stream stays in step with the 4-byte reader.
// Const methods may be called concurrently; anything else needs external synchronization.
template <uint8_t kCode>
class BytesValue final : public Value {
 public:
  static constexpr uint8_t kType = kCode;

  BytesValue() = default;
  explicit BytesValue(std::optional<io::Bytes> v) : val_(std::move(v)) {}

  const std::optional<io::Bytes>& Val() const { return val_; }
  void SetVal(std::optional<io::Bytes> v) { val_ = std::move(v); }

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // BlobValue: the bytes taken as text; IP4Value: the dotted address ("0.0.0.0" when empty).
  std::string ToString() const override;

 private:
  std::optional<io::Bytes> val_;
};

using BlobValue = BytesValue<kBlobValue>;
using IP4Value = BytesValue<kIP4Value>;

extern template class BytesValue<kBlobValue>;
extern template class BytesValue<kIP4Value>;

inline std::shared_ptr<TextValue> NewTextValue(std::string v) {
  return std::make_shared<TextValue>(std::move(v));
}
inline std::shared_ptr<BlobValue> NewBlobValue(std::optional<io::Bytes> v) {
  return std::make_shared<BlobValue>(std::move(v));
}
inline std::shared_ptr<IP4Value> NewIP4Value(std::optional<io::Bytes> v) {
  return std::make_shared<IP4Value>(std::move(v));
}

}  // namespace common::value
