#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/value/value.h"

namespace common::value {

// A value holding one number or truth value `Val`, for the codes 10 (bool, one byte), 20
// (Decimal), 21 (int), 22 (long), 30 (float), 40 (double) and 51 (the int hash of a text).
// CompareTo of numbers is descending (1 when this number is smaller); for floats +0 equals -0
// and NaN gives -1 (and is never Equal). BoolValue puts true above false.
// Const methods may be called concurrently; anything else needs external synchronization.
template <typename T, uint8_t kCode>
class ScalarValue final : public Value {
 public:
  static constexpr uint8_t kType = kCode;

  ScalarValue() = default;
  explicit ScalarValue(T v) : val_(v) {}

  T Val() const { return val_; }
  void SetVal(T v) { val_ = v; }

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "true"/"false", a decimal integer, or a float with six digits after the point ("NaN",
  // "+Inf", "-Inf").
  std::string ToString() const override;

 private:
  T val_{};
};

using BoolValue = ScalarValue<bool, kBoolValue>;
using DecimalValue = ScalarValue<int64_t, kDecimalValue>;
using IntValue = ScalarValue<int32_t, kIntValue>;
using LongValue = ScalarValue<int64_t, kLongValue>;
using FloatValue = ScalarValue<float, kFloatValue>;
using DoubleValue = ScalarValue<double, kDoubleValue>;
using TextHashValue = ScalarValue<int32_t, kTextHashValue>;

extern template class ScalarValue<bool, kBoolValue>;
extern template class ScalarValue<int64_t, kDecimalValue>;
extern template class ScalarValue<int32_t, kIntValue>;
extern template class ScalarValue<int64_t, kLongValue>;
extern template class ScalarValue<float, kFloatValue>;
extern template class ScalarValue<double, kDoubleValue>;
extern template class ScalarValue<int32_t, kTextHashValue>;

inline std::shared_ptr<BoolValue> NewBoolValue(bool v) { return std::make_shared<BoolValue>(v); }
inline std::shared_ptr<DecimalValue> NewDecimalValue(int64_t v) {
  return std::make_shared<DecimalValue>(v);
}
inline std::shared_ptr<IntValue> NewIntValue(int32_t v) { return std::make_shared<IntValue>(v); }
inline std::shared_ptr<LongValue> NewLongValue(int64_t v) {
  return std::make_shared<LongValue>(v);
}
inline std::shared_ptr<FloatValue> NewFloatValue(float v) {
  return std::make_shared<FloatValue>(v);
}
inline std::shared_ptr<DoubleValue> NewDoubleValue(double v) {
  return std::make_shared<DoubleValue>(v);
}
inline std::shared_ptr<TextHashValue> NewTextHashValue(int32_t v) {
  return std::make_shared<TextHashValue>(v);
}

}  // namespace common::value
