/*
 * Frames a value as one type code byte followed by its body, and turns such bytes back into
 * objects. WriteValue emits the code and then calls the virtual Write. ReadValue takes the code,
 * gets an empty object from CreateValue and lets that object's Read consume the body. A type
 * without a case in CreateValue can be written but not read back.
 */
#include "common/value/value.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/util/stringutil/utf8.h"
#include "common/value/array_values.h"
#include "common/value/list_value.h"
#include "common/value/map_value.h"
#include "common/value/scalar_values.h"
#include "common/value/summary_values.h"
#include "common/value/text_values.h"

namespace common::value {
namespace {

// The character whose code point is `code`, in UTF-8.
std::string CodePointText(uint8_t code) {
  std::string text;
  // Codes from 128 up take two bytes, such as C3 88 for 200, so the message stays valid UTF-8.
  util::stringutil::AppendUtf8(&text, code);
  return text;
}

}  // namespace

int64_t NullValue::CompareTo(const Value* other) const {
  // Another type gives a plain 1 here, where CompareCodes would give 246 for code 0 against 10.
  return other != nullptr && other->GetValueType() == kType ? 0 : 1;
}

bool NullValue::Equals(const Value* other) const {
  return other != nullptr && other->GetValueType() == kType;
}

const ValuePtr& NULL_VALUE() {
  // Initialization of a function-local static runs once even when several threads arrive together.
  static const ValuePtr instance = std::make_shared<NullValue>();
  return instance;
}

ValuePtr CreateValue(uint8_t code) {
  switch (code) {
    case kNullValue:
      // Sharing one instance works because NullValue::Read does nothing, so ReadValue cannot alter
      // it.
      return NULL_VALUE();
    case kBoolValue:
      return std::make_shared<BoolValue>();
    case kDecimalValue:
      return std::make_shared<DecimalValue>();
    case kIntValue:
      return std::make_shared<IntValue>();
    case kLongValue:
      return std::make_shared<LongValue>();
    case kFloatValue:
      return std::make_shared<FloatValue>();
    case kDoubleValue:
      return std::make_shared<DoubleValue>();
    case kDoubleSummary:
      return std::make_shared<DoubleSummary>();
    case kLongSummary:
      return std::make_shared<LongSummary>();
    case kTextValue:
      return std::make_shared<TextValue>();
    case kTextHashValue:
      return std::make_shared<TextHashValue>();
    case kBlobValue:
      // The empty bytes are passed explicitly because a default-constructed BlobValue is absent,
      // which differs from empty.
      return std::make_shared<BlobValue>(io::Bytes());
    case kIP4Value:
      return std::make_shared<IP4Value>(io::Bytes(4, 0));
    case kListValue:
      return std::make_shared<ListValue>();
    case kIntArray:
      return std::make_shared<IntArray>(std::vector<int32_t>());
    case kFloatArray:
      return std::make_shared<FloatArray>(std::vector<float>());
    case kTextArray:
      return std::make_shared<TextArray>(std::vector<std::string>());
    case kLongArray:
      return std::make_shared<LongArray>(std::vector<int64_t>());
    case kMapValue:
      return std::make_shared<MapValue>();
    case kIntMapValue:
      return std::make_shared<IntMapValue>();
    default:
      throw util::Exception("unknown value : " + CodePointText(code));
  }
}

io::DataOutputX& WriteValue(io::DataOutputX& out, const Value& v) {
  out.WriteByte(v.GetValueType());
  v.Write(out);
  return out;
}

ValuePtr ReadValue(io::DataInputX& in) {
  const uint8_t code = in.ReadByte();
  // The policy is checked here and not in CreateValue, so callers can still create these four
  // types directly. A refused code raises the same message as an unknown one, before any of its
  // body is read.
  if (!in.policy().read_int_and_summary_values &&
      (code == kIntValue || code == kLongValue || code == kDoubleSummary || code == kLongSummary)) {
    throw util::Exception("unknown value : " + CodePointText(code));
  }
  ValuePtr v = CreateValue(code);
  v->Read(in);
  return v;
}

}  // namespace common::value
