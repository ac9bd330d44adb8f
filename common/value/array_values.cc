/*
 * Implements comparison, serialization and text form once for the four array types, with `if
 * constexpr` on the type code selecting the matching helper or stream call. The bodies live here
 * rather than in the header, so the explicit instantiations at the end supply the code that other
 * sources link to.
 */
#include "common/value/array_values.h"

#include <span>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/compare.h"
#include "common/value/text_form.h"

namespace common::value {
namespace compare = util::compare;

// An absent `other` sorts before any array, giving 1. A different type is ordered by its code
// alone, and the cast below relies on that check having passed.
template <typename T, uint8_t kCode>
int64_t ArrayValue<T, kCode>::CompareTo(const Value* other) const {
  if (other == nullptr) {
    return 1;
  }
  if (other->GetValueType() != kType) {
    return CompareCodes(kType, other->GetValueType());
  }
  const auto& o = static_cast<const ArrayValue*>(other)->val_;
  if constexpr (kCode == kIntArray) {
    return compare::CompareToInts(val_, o);
  } else if constexpr (kCode == kFloatArray) {
    return compare::CompareToFloats(val_, o);
  } else if constexpr (kCode == kTextArray) {
    return compare::CompareToStrings(val_, o);
  } else {
    return compare::CompareToLongs(val_, o);
  }
}

template <typename T, uint8_t kCode>
bool ArrayValue<T, kCode>::Equals(const Value* other) const {
  if (other == nullptr || other->GetValueType() != kType) {
    return false;
  }
  const auto& o = static_cast<const ArrayValue*>(other)->val_;
  if constexpr (kCode == kIntArray) {
    return compare::EqualInts(val_, o);
  } else if constexpr (kCode == kFloatArray) {
    return compare::EqualFloats(val_, o);
  } else if constexpr (kCode == kTextArray) {
    return compare::EqualStrings(val_, o);
  } else {
    return compare::EqualLongs(val_, o);
  }
}

template <typename T, uint8_t kCode>
void ArrayValue<T, kCode>::Read(io::DataInputX& in) {
  if constexpr (kCode == kIntArray) {
    val_ = in.ReadIntArray();
  } else if constexpr (kCode == kFloatArray) {
    val_ = in.ReadFloatArray();
  } else if constexpr (kCode == kTextArray) {
    val_ = in.ReadTextArray();
  } else {
    val_ = in.ReadLongArray();
  }
}

template <typename T, uint8_t kCode>
void ArrayValue<T, kCode>::Write(io::DataOutputX& out) const {
  // An absent array leaves this span empty, so it is written just like an empty one and the
  // distinction does not survive a round trip.
  std::span<const T> elements;
  if (val_.has_value()) {
    elements = *val_;
  }
  if constexpr (kCode == kIntArray) {
    out.WriteIntArray(elements);
  } else if constexpr (kCode == kFloatArray) {
    out.WriteFloatArray(elements);
  } else if constexpr (kCode == kTextArray) {
    out.WriteTextArray(elements);
  } else {
    out.WriteLongArray(elements);
  }
}

template <typename T, uint8_t kCode>
std::string ArrayValue<T, kCode>::ToString() const {
  std::string text;
  if (!val_.has_value()) {
    return text;
  }
  for (size_t i = 0; i < val_->size(); ++i) {
    if (i != 0) {
      text += ',';
    }
    const T& e = (*val_)[i];
    if constexpr (kCode == kFloatArray) {
      text += FixedText(e);
    } else if constexpr (kCode == kTextArray) {
      // Texts are appended without escaping, so {"a,b"} and {"a", "b"} both give "a,b".
      text += e;
    } else {
      text += std::to_string(e);
    }
  }
  return text;
}

// These pair with the extern template declarations in the header. A further array type needs a
// line in both places and its own branch in each chain above, or it would take the long branch.
template class ArrayValue<int32_t, kIntArray>;
template class ArrayValue<float, kFloatArray>;
template class ArrayValue<std::string, kTextArray>;
template class ArrayValue<int64_t, kLongArray>;

}  // namespace common::value
