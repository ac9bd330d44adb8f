#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::value {

// Type codes: the one byte written before every value's body.
inline constexpr uint8_t kNullValue = 0;
inline constexpr uint8_t kBoolValue = 10;
inline constexpr uint8_t kDecimalValue = 20;
inline constexpr uint8_t kIntValue = 21;
inline constexpr uint8_t kLongValue = 22;
inline constexpr uint8_t kFloatValue = 30;
inline constexpr uint8_t kDoubleValue = 40;
inline constexpr uint8_t kDoubleSummary = 45;
inline constexpr uint8_t kLongSummary = 46;
inline constexpr uint8_t kTextValue = 50;
inline constexpr uint8_t kTextHashValue = 51;
inline constexpr uint8_t kBlobValue = 60;
inline constexpr uint8_t kIP4Value = 61;
inline constexpr uint8_t kListValue = 70;
inline constexpr uint8_t kIntArray = 71;
inline constexpr uint8_t kFloatArray = 72;
inline constexpr uint8_t kTextArray = 73;
inline constexpr uint8_t kLongArray = 74;
inline constexpr uint8_t kMapValue = 80;
inline constexpr uint8_t kIntMapValue = 81;

// A self-describing datum: a type code and a body. Values are mutable objects shared by
// reference: containers and packs hold std::shared_ptr<Value> (ValuePtr) and never copy what
// they are given, so one allocation (std::make_shared) per value is the whole cost of holding
// it. An absent value is a null ValuePtr (or a null pointer argument); NULL_VALUE() is the
// shared, immutable NullValue.
//
// CompareTo is the peers' order, not a strict weak ordering (cross-type answers are positive
// both ways, NaN gives -1 both ways): never use it as a sort or map comparator.
//
// Read raises common::util::Exception for malformed input (the codec's errors, unknown type
// codes, nesting deeper than kMaxReadDepth); after an error the value keeps what was read
// before it.
// Const methods may be called concurrently; anything else needs external synchronization.
class Value {
 public:
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  virtual ~Value() = default;

  // Order of this value against another (may be null).
  virtual int64_t CompareTo(const Value* other) const = 0;
  // Same type code and equal content; false for null.
  virtual bool Equals(const Value* other) const = 0;
  virtual uint8_t GetValueType() const = 0;
  // Reads a body (without the type code) into this value.
  virtual void Read(io::DataInputX& in) = 0;
  // Appends this value's body (without the type code).
  virtual void Write(io::DataOutputX& out) const = 0;
  // The value's text form, for log lines.
  virtual std::string ToString() const = 0;

 protected:
  Value() = default;
};

using ValuePtr = std::shared_ptr<Value>;

// The one NullValue instance, created on first use and never changed; shared by all tasks.
const ValuePtr& NULL_VALUE();

// The value under `v` as its concrete type T when its type code is T's, else null.
template <typename T>
std::shared_ptr<T> As(const ValuePtr& v) {
  if (v != nullptr && v->GetValueType() == T::kType) {
    return std::static_pointer_cast<T>(v);
  }
  return nullptr;
}
template <typename T>
const T* As(const Value* v) {
  if (v != nullptr && v->GetValueType() == T::kType) {
    return static_cast<const T*>(v);
  }
  return nullptr;
}

// The cross-type answer of CompareTo: (this code - other code) modulo 256.
inline int64_t CompareCodes(uint8_t self, uint8_t other) {
  return static_cast<uint8_t>(self - other);
}

// No body. Compares 0 with any NullValue and 1 with anything else (absent included).
// Holds no state, so it needs no synchronization.
class NullValue final : public Value {
 public:
  static constexpr uint8_t kType = kNullValue;
  NullValue() = default;

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX&) override {}
  void Write(io::DataOutputX&) const override {}
  // The empty text.
  std::string ToString() const override { return {}; }
};

// A new value of the type code with its empty content (NULL_VALUE() for code 0).
// Raises common::util::Exception "unknown value : " followed by the character whose code point
// is the code (UTF-8) for any code outside the table above.
ValuePtr CreateValue(uint8_t code);

// Appends the type code byte, then the body. Returns `out`.
io::DataOutputX& WriteValue(io::DataOutputX& out, const Value& v);

// Reads a type code and its body. Raises as CreateValue and Value::Read do; nothing of the body
// is read for an unknown code.
ValuePtr ReadValue(io::DataInputX& in);

}  // namespace common::value
