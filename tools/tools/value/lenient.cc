/*
 * Decodes a map value from a reply and turns values into diagtool's text. ToString and MapText
 * call each other, so nested lists and maps are written to their full depth.
 */
#include "tools/tools/value/lenient.h"

#include <cstdint>
#include <string>

#include "common/util/error.h"
#include "common/value/list_value.h"

namespace diagtool::value {
namespace {

namespace cv = common::value;

// Shared by text-keyed and integer-keyed maps, which differ just in `key_text`. Entries keep
// ForEach's order; a null value leaves "k=" and an empty map gives "{}".
template <typename Map, typename KeyText>
std::string MapText(const Map& m, KeyText key_text) {
  std::string out = "{";
  bool first = true;
  m.ForEach([&](const auto& key, const cv::ValuePtr& v) {
    if (!first) out += ", ";
    first = false;
    out += key_text(key);
    out += '=';
    out += ToString(*v);
  });
  return out + "}";
}

}  // namespace

std::shared_ptr<cv::MapValue> ReadMapValue(common::io::DataInputX& in) {
  const uint8_t code = in.ReadByte();
  // The code is checked before a map is made, so a reply of another type fails before its body is
  // read.
  if (code != cv::kMapValue) {
    throw common::util::Exception("reply is not a map value: code " + std::to_string(code));
  }
  auto m = cv::NewMapValue();
  m->Read(in);
  return m;
}

std::string ToString(const cv::Value& v) {
  // Lists and maps are written apart from their own text forms; summaries and nulls as nothing.
  switch (v.GetValueType()) {
    case cv::kBoolValue:
    case cv::kDecimalValue:
    case cv::kIntValue:
    case cv::kLongValue:
    case cv::kTextHashValue:
    case cv::kFloatValue:
    case cv::kDoubleValue:
    case cv::kTextValue:
    case cv::kBlobValue:
    case cv::kIP4Value:
    case cv::kIntArray:
    case cv::kLongArray:
    case cv::kFloatArray:
    case cv::kTextArray:
      return v.ToString();
    case cv::kListValue: {
      const auto& items = cv::As<cv::ListValue>(&v)->Elements();
      // Unlike an empty map, an empty list leaves no brackets.
      if (items.empty()) return {};
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        // An element without text still keeps its comma: 1, null and "t" give "[1,,t]".
        out += ToString(*items[i]);
      }
      return out + "]";
    }
    case cv::kMapValue:
      return MapText(*cv::As<cv::MapValue>(&v), [](const std::string& k) { return k; });
    case cv::kIntMapValue:
      return MapText(*cv::As<cv::IntMapValue>(&v), [](int32_t k) { return std::to_string(k); });
    default:
      return {};
  }
}

}  // namespace diagtool::value
