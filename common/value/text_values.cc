/*
 * Compares and serializes text and byte-string values. One template serves both blobs and IPv4
 * addresses, and picks the wire and text form at compile time from its type code. Each comparison
 * checks for null and then for the type code before it casts, which is what makes the static_cast
 * valid.
 */
#include "common/value/text_values.h"

#include <algorithm>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/compare.h"
#include "common/util/iputil.h"

namespace common::value {
namespace {
constexpr size_t kIP4Size = 4;
}  // namespace

int64_t TextValue::CompareTo(const Value* other) const {
  if (other == nullptr) {
    return 1;
  }
  if (other->GetValueType() != kType) {
    return CompareCodes(kType, other->GetValueType());
  }
  return util::compare::CompareToString(val_, static_cast<const TextValue*>(other)->val_);
}

bool TextValue::Equals(const Value* other) const {
  return other != nullptr && other->GetValueType() == kType &&
         static_cast<const TextValue*>(other)->val_ == val_;
}

void TextValue::Read(io::DataInputX& in) { in.ReadText(val_); }

void TextValue::Write(io::DataOutputX& out) const { out.WriteText(val_); }

template <uint8_t kCode>
int64_t BytesValue<kCode>::CompareTo(const Value* other) const {
  if (other == nullptr) {
    return 1;
  }
  if (other->GetValueType() != kType) {
    return CompareCodes(kType, other->GetValueType());
  }
  return util::compare::CompareToBytes(val_, static_cast<const BytesValue*>(other)->val_);
}

template <uint8_t kCode>
bool BytesValue<kCode>::Equals(const Value* other) const {
  return other != nullptr && other->GetValueType() == kType &&
         util::compare::EqualBytes(val_, static_cast<const BytesValue*>(other)->val_);
}

template <uint8_t kCode>
void BytesValue<kCode>::Read(io::DataInputX& in) {
  if constexpr (kCode == kIP4Value) {
    val_ = in.ReadBytes(kIP4Size);
  } else {
    val_ = in.ReadBlob();
  }
}

template <uint8_t kCode>
void BytesValue<kCode>::Write(io::DataOutputX& out) const {
  std::span<const uint8_t> bytes;
  // An absent value leaves the span empty, so an absent blob is written as an empty one and reads
  // back as present: the difference does not survive a round trip.
  if (val_.has_value()) {
    bytes = *val_;
  }
  if constexpr (kCode == kIP4Value) {
    // Starting from zeros supplies the padding: the bytes 10, 1 go out as 10, 1, 0, 0.
    uint8_t address[kIP4Size] = {};
    std::copy_n(bytes.begin(), std::min(bytes.size(), kIP4Size), address);
    out.WriteBytes(address);
  } else {
    out.WriteBlob(bytes);
  }
}

template <uint8_t kCode>
std::string BytesValue<kCode>::ToString() const {
  if constexpr (kCode == kIP4Value) {
    return util::iputil::ToString(val_);
  } else {
    return val_.has_value() ? std::string(val_->begin(), val_->end()) : std::string();
  }
}

// The member templates are defined only in this source, so a further type code must be
// instantiated here or its users will not link.
template class BytesValue<kBlobValue>;
template class BytesValue<kIP4Value>;

}  // namespace common::value
