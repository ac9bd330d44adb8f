#include "tools/tools/value/lenient.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/util/error.h"
#include "common/util/iputil.h"
#include "common/value/array_values.h"
#include "common/value/list_value.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace diagtool::value {
namespace {

namespace cv = common::value;

std::string FixedText(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", f);
}

template <typename T, typename F>
std::string Joined(const std::optional<std::vector<T>>& items, F text) {
  std::string out;
  if (!items) return out;
  for (size_t i = 0; i < items->size(); ++i) {
    if (i > 0) out += ',';
    out += text((*items)[i]);
  }
  return out;
}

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

std::string DecimalOf(int64_t n) { return std::to_string(n); }

}  // namespace

std::shared_ptr<cv::MapValue> ReadMapValue(common::io::DataInputX& in) {
  const uint8_t code = in.ReadByte();
  if (code != cv::kMapValue) {
    throw common::util::Exception("reply is not a map value: code " + std::to_string(code));
  }
  auto m = cv::NewMapValue();
  m->Read(in);
  return m;
}

std::string ToString(const cv::Value& v) {
  switch (v.GetValueType()) {
    case cv::kBoolValue:
      return cv::As<cv::BoolValue>(&v)->Val() ? "true" : "false";
    case cv::kDecimalValue:
      return DecimalOf(cv::As<cv::DecimalValue>(&v)->Val());
    case cv::kIntValue:
      return DecimalOf(cv::As<cv::IntValue>(&v)->Val());
    case cv::kLongValue:
      return DecimalOf(cv::As<cv::LongValue>(&v)->Val());
    case cv::kTextHashValue:
      return DecimalOf(cv::As<cv::TextHashValue>(&v)->Val());
    case cv::kFloatValue:
      return FixedText(cv::As<cv::FloatValue>(&v)->Val());
    case cv::kDoubleValue:
      return FixedText(cv::As<cv::DoubleValue>(&v)->Val());
    case cv::kTextValue:
      return cv::As<cv::TextValue>(&v)->Val();
    case cv::kBlobValue: {
      const auto& b = cv::As<cv::BlobValue>(&v)->Val();
      return b ? std::string(b->begin(), b->end()) : std::string();
    }
    case cv::kIP4Value:
      return common::util::iputil::ToString(cv::As<cv::IP4Value>(&v)->Val());
    case cv::kIntArray:
      return Joined(cv::As<cv::IntArray>(&v)->Val(), [](int32_t n) { return DecimalOf(n); });
    case cv::kLongArray:
      return Joined(cv::As<cv::LongArray>(&v)->Val(), DecimalOf);
    case cv::kFloatArray:
      return Joined(cv::As<cv::FloatArray>(&v)->Val(), [](float f) { return FixedText(f); });
    case cv::kTextArray:
      return Joined(cv::As<cv::TextArray>(&v)->Val(), [](const std::string& s) { return s; });
    case cv::kListValue: {
      const auto& items = cv::As<cv::ListValue>(&v)->Elements();
      if (items.empty()) return {};
      std::string out = "[";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += ToString(*items[i]);
      }
      return out + "]";
    }
    case cv::kMapValue:
      return MapText(*cv::As<cv::MapValue>(&v), [](const std::string& k) { return k; });
    case cv::kIntMapValue:
      return MapText(*cv::As<cv::IntMapValue>(&v), [](int32_t k) { return DecimalOf(k); });
    default:
      return {};
  }
}

}  // namespace diagtool::value
