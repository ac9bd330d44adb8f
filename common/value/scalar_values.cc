/*
 * Implements the one-number values as a single template whose branches are picked at compile time.
 * CompareTo and ToString choose by the C++ type T, while Read and Write choose by the type code,
 * because Decimal and Long share int64_t but not a wire form. Read and Write handle the body
 * alone, so the type byte must be dealt with by the caller.
 */
#include "common/value/scalar_values.h"

#include <type_traits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/compare.h"
#include "common/value/text_form.h"

namespace common::value {

template <typename T, uint8_t kCode>
int64_t ScalarValue<T, kCode>::CompareTo(const Value* other) const {
  if (other == nullptr) {
    return 1;
  }
  // This check is what makes the downcast below valid. Values of different types are ordered by
  // their codes, whatever numbers they hold.
  if (other->GetValueType() != kType) {
    return CompareCodes(kType, other->GetValueType());
  }
  const T o = static_cast<const ScalarValue*>(other)->val_;
  if constexpr (std::is_same_v<T, bool>) {
    return val_ == o ? 0 : (val_ ? 1 : -1);
  } else if constexpr (std::is_same_v<T, float>) {
    return util::compare::CompareToFloat(val_, o);
  } else if constexpr (std::is_same_v<T, double>) {
    return util::compare::CompareToDouble(val_, o);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return util::compare::CompareToInt(val_, o);
  } else {
    return util::compare::CompareToLong(val_, o);
  }
}

// The code must match as well as the number, so Int 1 and Long 1 are not equal.
template <typename T, uint8_t kCode>
bool ScalarValue<T, kCode>::Equals(const Value* other) const {
  // IEEE equality for the floats: NaN is never equal, +0 equals -0.
  return other != nullptr && other->GetValueType() == kType &&
         static_cast<const ScalarValue*>(other)->val_ == val_;
}

template <typename T, uint8_t kCode>
void ScalarValue<T, kCode>::Read(io::DataInputX& in) {
  if constexpr (kCode == kBoolValue) {
    val_ = in.ReadBool();
  } else if constexpr (kCode == kDecimalValue) {
    val_ = in.ReadDecimal();
  } else if constexpr (kCode == kLongValue) {
    val_ = in.ReadLong();
  } else if constexpr (kCode == kFloatValue) {
    val_ = in.ReadFloat();
  } else if constexpr (kCode == kDoubleValue) {
    val_ = in.ReadDouble();
  } else {
    // Int and TextHash land here; a new int32_t code would too unless it gets its own branch.
    val_ = in.ReadInt();
  }
}

template <typename T, uint8_t kCode>
void ScalarValue<T, kCode>::Write(io::DataOutputX& out) const {
  if constexpr (kCode == kBoolValue) {
    out.WriteBool(val_);
  } else if constexpr (kCode == kDecimalValue) {
    out.WriteDecimal(val_);
  } else if constexpr (kCode == kLongValue) {
    out.WriteLong(val_);
  } else if constexpr (kCode == kFloatValue) {
    out.WriteFloat(val_);
  } else if constexpr (kCode == kDoubleValue) {
    out.WriteDouble(val_);
  } else {
    out.WriteInt(val_);
  }
}

template <typename T, uint8_t kCode>
std::string ScalarValue<T, kCode>::ToString() const {
  if constexpr (std::is_same_v<T, bool>) {
    return val_ ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return FixedText(val_);
  } else {
    return std::to_string(val_);
  }
}

// The header declares these instantiations extern and the method bodies are visible only here, so
// a new alias needs a line in both places or it fails to link.
template class ScalarValue<bool, kBoolValue>;
template class ScalarValue<int64_t, kDecimalValue>;
template class ScalarValue<int32_t, kIntValue>;
template class ScalarValue<int64_t, kLongValue>;
template class ScalarValue<float, kFloatValue>;
template class ScalarValue<double, kDoubleValue>;
template class ScalarValue<int32_t, kTextHashValue>;

}  // namespace common::value
