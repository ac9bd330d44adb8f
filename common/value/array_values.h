#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value/value.h"

namespace common::value {

// A list of ints (code 71), floats (72), texts (73) or longs (74), written as a short count and
// the elements; at most 32767 elements (the writer raises beyond). `Val` may be absent
// (std::nullopt, as left by the default constructor), which sorts before and differs from
// empty; readers and the factory make present ones. Arrays sort ascending: the first differing
// element decides (a float pair involving NaN counts as equal), then the length difference.
// Const methods may be called concurrently; anything else needs external synchronization.
template <typename T, uint8_t kCode>
class ArrayValue final : public Value {
 public:
  static constexpr uint8_t kType = kCode;

  ArrayValue() = default;
  explicit ArrayValue(std::optional<std::vector<T>> v) : val_(std::move(v)) {}

  const std::optional<std::vector<T>>& Val() const { return val_; }
  void SetVal(std::optional<std::vector<T>> v) { val_ = std::move(v); }

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The elements joined by "," (floats with six digits after the point); empty when there are
  // none.
  std::string ToString() const override;

 private:
  std::optional<std::vector<T>> val_;
};

using IntArray = ArrayValue<int32_t, kIntArray>;
using FloatArray = ArrayValue<float, kFloatArray>;
using TextArray = ArrayValue<std::string, kTextArray>;
using LongArray = ArrayValue<int64_t, kLongArray>;

extern template class ArrayValue<int32_t, kIntArray>;
extern template class ArrayValue<float, kFloatArray>;
extern template class ArrayValue<std::string, kTextArray>;
extern template class ArrayValue<int64_t, kLongArray>;

inline std::shared_ptr<IntArray> NewIntArray(std::optional<std::vector<int32_t>> v) {
  return std::make_shared<IntArray>(std::move(v));
}
inline std::shared_ptr<FloatArray> NewFloatArray(std::optional<std::vector<float>> v) {
  return std::make_shared<FloatArray>(std::move(v));
}
inline std::shared_ptr<TextArray> NewTextArray(std::optional<std::vector<std::string>> v) {
  return std::make_shared<TextArray>(std::move(v));
}
inline std::shared_ptr<LongArray> NewLongArray(std::optional<std::vector<int64_t>> v) {
  return std::make_shared<LongArray>(std::move(v));
}

}  // namespace common::value
