/*
 * Pins down the limits of the lenient read policy and the text form of values. The reader tests
 * spell replies as hex and decode them through Read, which applies that policy: a map code, a
 * count, then keys and values. A count is written as its own byte length followed by its bytes, so
 * "02 04 00" is 1024. The text test builds its values directly and needs no reader.
 */
#include "tools/tools/value/lenient.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/io/test_hex.h"
#include "common/util/error.h"
#include "common/value/array_values.h"
#include "common/value/list_value.h"
#include "common/value/scalar_values.h"
#include "common/value/summary_values.h"
#include "common/value/text_values.h"

namespace diagtool::value {
namespace {

namespace cv = common::value;
using common::io::FromHex;

// `left` receives the number of bytes not consumed, and is set just when decoding succeeds; a
// refused reply throws first.
std::shared_ptr<cv::MapValue> Read(const std::string& hex, int64_t* left = nullptr) {
  const auto bytes = FromHex(hex);
  common::io::DataInputX in(bytes, kLenientReadPolicy);
  auto m = ReadMapValue(in);
  if (left != nullptr) *left = in.Available();
  return m;
}

TEST(LenientReader, RefusesTheCodesItDoesNotCreate) {
  struct Case {
    const char* code;
    bool readable;
  } cases[] = {{"14", true},  {"15", false}, {"16", false}, {"1E", true},
               {"2D", false}, {"2E", false}, {"32", true},  {"5A", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // {"a": <value of the code, its body zero bytes>}
    const std::string hex = std::string("50 01 01 01 61 ") + c.code + " 00 00 00 00 00 00 00 00";
    if (c.readable) {
      EXPECT_EQ(Read(hex)->Size(), 1u);
    } else {
      EXPECT_THROW(Read(hex), common::util::Exception);
    }
  }
  try {
    // Hex 15 is code 21. The message carries the code as a raw byte, not as digits, hence the
    // "\x15" expected below.
    Read("50 01 01 01 61 15 00 00 00 01");
    FAIL() << "code 21 was read";
  } catch (const common::util::Exception& e) {
    EXPECT_STREQ(e.what(), "unknown value : \x15");
  }
}

TEST(LenientReader, MapsOfTooManyEntriesAndListsOutOfRangeReadNothing) {
  int64_t left = 0;
  // 1024 entries announced: none read, the entry bytes stay.
  EXPECT_TRUE(Read("50 02 04 00 01 61 0A 01", &left)->IsEmpty());
  // The map code and the three bytes of the count are consumed; 01 61 0A 01 remain.
  EXPECT_EQ(left, 4);
  // 1023 announced over one real entry: the rest reads past the end as empty entries.
  EXPECT_EQ(Read("50 02 03 FF 01 61 0A 01")->GetBool("a"), true);
  struct Case {
    const char* count;
    size_t elements;
  } lists[] = {{"00", 0}, {"02 04 01", 0}, {"01 02", 2}, {"02 04 00", 1024}};
  // 02 04 01 is 1025, one over the limit, and reads as no elements, while 1024 is still accepted.
  // The payload holds two elements, so in the last case the other 1022 come from reads past the
  // end.
  for (const auto& c : lists) {
    SCOPED_TRACE(c.count);
    auto m = Read(std::string("50 01 01 01 6C 46 ") + c.count + " 0A 01 0A 00");
    auto list = cv::As<cv::ListValue>(m->Get("l"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Elements().size(), c.elements);
  }
}

TEST(LenientReader, ReadsPastTheEndAsZeroAndEmpty) {
  // Two entries announced, the body ends inside the first key.
  auto m = Read("50 01 02 05 61 62");
  // The first key announces five bytes and finds two, so three zero bytes fill it up. The second
  // key's length is then read past the end as 0, which makes it the empty key.
  ASSERT_EQ(m->Size(), 2u);
  // The length is given because a plain literal would stop at the first zero byte.
  EXPECT_TRUE(m->ContainsKey(std::string("ab\0\0\0", 5)));
  EXPECT_TRUE(m->ContainsKey(""));
  EXPECT_THROW(Read(""), common::util::Exception);
  // Hex 46 is the list code, not the map code 80 (hex 50).
  EXPECT_THROW(Read("46 00"), common::util::Exception);
  // A text array over 10,240 elements is refused.
  EXPECT_THROW(Read("50 01 01 01 74 49 28 01"), common::util::Exception);
  // 28 01 is 10241 and 28 00 is 10240, so the limit itself is allowed. The elements are not in the
  // input and read as empty.
  EXPECT_NO_THROW(Read("50 01 01 01 74 49 28 00"));
}

TEST(LenientText, FormsOfEveryKind) {
  auto map = cv::NewMapValue();
  map->PutString("a", "x");
  map->PutLong("b", 2);
  // Printed as "[1,t]": no space follows a list's comma, whereas a map's entries are parted by a
  // comma and a space.
  auto list = std::make_shared<cv::ListValue>();
  list->Add(cv::NewDecimalValue(1));
  list->Add(cv::NewTextValue("t"));
  // Covers the integer-keyed map, whose key 7 is written in decimal.
  auto int_map = std::make_shared<cv::IntMapValue>();
  int_map->Put(7, cv::NewBoolValue(true));
  struct Case {
    cv::ValuePtr v;
    std::string text;
  } cases[] = {
      {cv::NULL_VALUE(), ""},
      {cv::NewBoolValue(false), "false"},
      {cv::NewDecimalValue(-42), "-42"},
      {cv::NewIntValue(-7), "-7"},
      {cv::NewLongValue(1LL << 40), "1099511627776"},
      {cv::NewTextHashValue(99), "99"},
      {cv::NewFloatValue(1.5f), "1.500000"},
      {cv::NewDoubleValue(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {cv::NewDoubleValue(-std::numeric_limits<double>::infinity()), "-Inf"},
      {cv::NewTextValue("p1"), "p1"},
      {cv::NewBlobValue(common::io::Bytes{'h', 'i'}), "hi"},
      {std::make_shared<cv::IP4Value>(common::io::Bytes{10, 0, 0, 5}), "10.0.0.5"},
      {cv::NewIntArray(std::vector<int32_t>{1, -2}), "1,-2"},
      {cv::NewFloatArray(std::vector<float>{0.25f}), "0.250000"},
      {cv::NewTextArray(std::vector<std::string>{"a", "b"}), "a,b"},
      {cv::NewIntArray(std::vector<int32_t>{}), ""},
      {cv::NewLongArray(std::vector<int64_t>{3, -4}), "3,-4"},
      {cv::NewLongSummary(10, 2, 1, 9), ""},  // a summary's own text form is not printed
      {list, "[1,t]"},
      {std::make_shared<cv::ListValue>(), ""},
      {map, "{a=x, b=2}"},
      {cv::NewMapValue(), "{}"},
      {int_map, "{7=true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToString(*c.v), c.text);
  }
}

}  // namespace
}  // namespace diagtool::value
