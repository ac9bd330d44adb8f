/*
 * Pins the wire bytes, ordering, summary arithmetic and text forms of the value types, mostly
 * through tables of cases. The codec tests turn a value into hex with Written, then decode the
 * same hex and pass it through ReadValue, so one string checks both directions. The comparison
 * table expects exact results from CompareTo, not just signs, so a changed magnitude fails as
 * well. The rest covers adding and averaging summaries, the rule for turning a double into an
 * int64, and CreateValue over the full range of a byte.
 */
#include "common/value/scalar_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/array_values.h"
#include "common/value/map_value.h"
#include "common/value/number.h"
#include "common/value/summary_values.h"
#include "common/value/testing/hex.h"
#include "common/value/text_values.h"

namespace common::value {
namespace {

using testing::Hex;
using testing::ToHex;

// Goes through WriteValue rather than the value's own Write, so the result starts with the type
// byte.
std::string Written(const Value& v) {
  io::DataOutputX out;
  WriteValue(out, v);
  return ToHex(out.ToByteArray());
}

TEST(ValueCodec, WritesEveryTypeAndReadsItBack) {
  struct Case {
    ValuePtr value;
    std::string bytes;
  };
  // The first byte is the type code. Decimal 300 then has a length byte, 02, and the bytes 01 2C
  // (256 + 44), whereas Int, Long and the floats have a fixed width and no length. Text and Blob
  // carry a length before their bytes, and arrays a two-byte count before their elements.
  const Case cases[] = {
      {NULL_VALUE(), "00"},
      {NewBoolValue(true), "0A 01"},
      {NewBoolValue(false), "0A 00"},
      {NewDecimalValue(0), "14 00"},
      {NewDecimalValue(300), "14 02 01 2C"},
      {NewIntValue(-1), "15 FF FF FF FF"},
      {NewLongValue(1), "16 00 00 00 00 00 00 00 01"},
      {NewFloatValue(1.0f), "1E 3F 80 00 00"},
      {NewDoubleValue(-2.0), "28 C0 00 00 00 00 00 00 00"},
      {NewDoubleSummary(4, 2, 1, 3),
       "2D 40 10 00 00 00 00 00 00 00 00 00 02 3F F0 00 00 00 00 00 00 40 08 00 00 00 00 00 00"},
      {NewLongSummary(7, 2, -1, 5),
       "2E 00 00 00 00 00 00 00 07 00 00 00 02 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 05"},
      {NewTextValue("ab"), "32 02 61 62"},
      {NewTextValue(""), "32 00"},
      {NewTextHashValue(-2), "33 FF FF FF FE"},
      {NewBlobValue(Hex("01 02")), "3C 02 01 02"},
      {NewIP4Value(Hex("0A 00 00 01")), "3D 0A 00 00 01"},
      {NewIntArray(std::vector<int32_t>{}), "47 00 00"},
      {NewIntArray(std::vector<int32_t>{1, -1}), "47 00 02 00 00 00 01 FF FF FF FF"},
      {NewFloatArray(std::vector<float>{1.0f}), "48 00 01 3F 80 00 00"},
      {NewTextArray(std::vector<std::string>{"a", ""}), "49 00 02 01 61 00"},
      {NewLongArray(std::vector<int64_t>{1}), "4A 00 01 00 00 00 00 00 00 00 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Written(*c.value), c.bytes);
    const io::Bytes bytes = Hex(c.bytes);
    io::DataInputX in(bytes);
    const ValuePtr back = ReadValue(in);
    // Nothing may be left over: a reader that took too few bytes would put whatever follows in the
    // stream out of step.
    EXPECT_EQ(in.Available(), 0);
    EXPECT_TRUE(back->Equals(c.value.get())) << back->ToString();
    // Writing again catches what Equals lets through, such as the min and max of a summary, which
    // its equality ignores.
    EXPECT_EQ(Written(*back), c.bytes);
  }
}

TEST(ValueCodec, IP4ValueIsAlwaysFourBytes) {
  // An absent, short or long address must not put the 4-byte reader out of step.
  EXPECT_EQ(Written(IP4Value()), "3D 00 00 00 00");
  // The body has no length byte, so a short address is filled with zeros at its end and a long one
  // is cut after four bytes.
  EXPECT_EQ(Written(*NewIP4Value(Hex("0A"))), "3D 0A 00 00 00");
  EXPECT_EQ(Written(*NewIP4Value(Hex("0A 00 00 01 09"))), "3D 0A 00 00 01");
  EXPECT_EQ(Written(*CreateValue(kIP4Value)), "3D 00 00 00 00");
}

// A default-constructed blob or array is absent, which CompareTo tells apart from empty. The wire
// form has no such distinction, so an absent value comes back as an empty one.
TEST(ValueCodec, AbsentBytesAndArraysAreWrittenEmpty) {
  EXPECT_EQ(Written(BlobValue()), "3C 00");
  EXPECT_EQ(Written(TextArray()), "49 00 00");
  EXPECT_EQ(Written(FloatArray()), "48 00 00");
}

TEST(ValueCodec, ReadEdgeCases) {
  {
    // A bool byte of 2 reads as false, so the reader does not treat every nonzero byte as true.
    const io::Bytes bytes = Hex("0A 02");
    io::DataInputX in(bytes);
    auto v = As<BoolValue>(ReadValue(in));
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->Val());
  }
  {
    // Null has no body, so the 14 after it stays unread. The reader also hands back the shared
    // null instance, which the pointer comparison checks.
    const io::Bytes bytes = Hex("00 14");
    io::DataInputX in(bytes);
    EXPECT_EQ(ReadValue(in), NULL_VALUE());
    EXPECT_EQ(in.Available(), 1);
  }
  // An empty message means that just the exception type is checked.
  struct Bad {
    std::string bytes;
    std::string message;
  };
  // The unknown code is shown as a character: 63 is c, and C8 becomes the two UTF-8 bytes C3 88.
  // The lone 14 is a known code whose length byte is absent, so it fails with a read error
  // instead.
  const Bad bad[] = {
      {"63", "unknown value : c"},
      {"C8", "unknown value : \xC3\x88"},
      {"01", "unknown value : \x01"},
      {"14", "QX003-01 Read Error size=1, err=EOF, "},
      {"47 FF FF", ""},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.bytes);
    const io::Bytes bytes = Hex(b.bytes);
    io::DataInputX in(bytes);
    try {
      ReadValue(in);
      ADD_FAILURE() << "no exception";
    } catch (const util::Exception& e) {
      if (!b.message.empty()) {
        EXPECT_EQ(std::string(e.what()), b.message);
      }
    }
  }
}

TEST(ValueCodec, ShortBodyKeepsCodecZeroFill) {
  // An int that straddles the end is completed with zero bytes.
  const io::Bytes bytes = Hex("15 00 00 01");
  io::DataInputX in(bytes);
  auto v = As<IntValue>(ReadValue(in));
  ASSERT_NE(v, nullptr);
  // The three bytes present are the high ones: 00 00 01 completed with 00 is 0x00000100, or 256.
  // The lone 14 in ReadEdgeCases, with no body byte at all, raises instead.
  EXPECT_EQ(v->Val(), 256);
}

TEST(ValueCompare, OrdersAndEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Kept in a variable so that one object stands on both sides of its case, which shows that
  // identity does not make NaN equal.
  const ValuePtr nan_value = NewDoubleValue(nan);
  struct Case {
    const char* name;
    ValuePtr a;
    ValuePtr b;
    int64_t compare;
    bool equal;
  };
  // Scalar numbers and texts sort in descending order, so the smaller one gives 1, but arrays and
  // blobs ascend and true stands above false. Different types mostly give the difference of their
  // codes as an unsigned byte: Decimal against Text is 20 - 50 = -30, which wraps to 226, and the
  // reverse is 30. Null against Bool gives a plain 1. Blobs compare bytes first and then lengths,
  // so empty against three bytes is -3.
  const Case cases[] = {
      {"decimal 5 vs 7", NewDecimalValue(5), NewDecimalValue(7), 1, false},
      {"decimal 7 vs 5", NewDecimalValue(7), NewDecimalValue(5), -1, false},
      {"decimal equal", NewDecimalValue(7), NewDecimalValue(7), 0, true},
      {"int smaller", NewIntValue(-3), NewIntValue(2), 1, false},
      {"long larger", NewLongValue(9), NewLongValue(2), -1, false},
      {"text a vs b", NewTextValue("a"), NewTextValue("b"), 1, false},
      {"text unsigned bytes", NewTextValue("\xC3"), NewTextValue("a"), -1, false},
      {"decimal vs text", NewDecimalValue(1), NewTextValue("x"), 226, false},
      {"text vs decimal", NewTextValue("x"), NewDecimalValue(1), 30, false},
      {"decimal vs map", NewDecimalValue(1), NewMapValue(), 196, false},
      {"map vs decimal", NewMapValue(), NewDecimalValue(1), 60, false},
      {"decimal vs null", NewDecimalValue(1), NULL_VALUE(), 20, false},
      {"null vs null", NULL_VALUE(), std::make_shared<NullValue>(), 0, true},
      {"null vs bool", NULL_VALUE(), NewBoolValue(true), 1, false},
      {"bool true vs false", NewBoolValue(true), NewBoolValue(false), 1, false},
      {"bool false vs true", NewBoolValue(false), NewBoolValue(true), -1, false},
      {"decimal vs absent", NewDecimalValue(1), nullptr, 1, false},
      {"null vs absent", NULL_VALUE(), nullptr, 1, false},
      {"double NaN vs itself", nan_value, nan_value, -1, false},
      {"double +0 vs -0", NewDoubleValue(0.0), NewDoubleValue(-0.0), 0, true},
      {"float smaller", NewFloatValue(1.5f), NewFloatValue(2.5f), 1, false},
      {"blob prefix", NewBlobValue(Hex("01 02")), NewBlobValue(Hex("01 02 03")), -1, false},
      {"blob byte decides", NewBlobValue(Hex("01 03")), NewBlobValue(Hex("01 02 09")), 1, false},
      {"blob empty vs three", NewBlobValue(Hex("")), NewBlobValue(Hex("01 02 03")), -3, false},
      {"blob unsigned", NewBlobValue(Hex("80")), NewBlobValue(Hex("7F")), 1, false},
      {"blob absent vs empty", std::make_shared<BlobValue>(), NewBlobValue(Hex("")), -1, false},
      {"blob both absent", std::make_shared<BlobValue>(), std::make_shared<BlobValue>(), 0, true},
      {"ip4 equal", NewIP4Value(Hex("0A 00 00 01")), NewIP4Value(Hex("0A 00 00 01")), 0, true},
      {"int array signed", NewIntArray(std::vector<int32_t>{-1}),
       NewIntArray(std::vector<int32_t>{1}), -1, false},
      {"float array NaN matches", NewFloatArray(std::vector<float>{1.0f, NAN}),
       NewFloatArray(std::vector<float>{1.0f, 2.0f}), 0, true},
      {"text array order", NewTextArray(std::vector<std::string>{"a", "b"}),
       NewTextArray(std::vector<std::string>{"a"}), 1, false},
      {"text array absent vs empty", std::make_shared<TextArray>(),
       NewTextArray(std::vector<std::string>{}), -1, false},
      {"summary same sum other count", NewLongSummary(5, 1, 0, 0), NewLongSummary(5, 2, 0, 0), -1,
       false},
      {"summary same sum and count", NewLongSummary(5, 2, 1, 9), NewLongSummary(5, 2, 3, 4), 0,
       true},
      {"summary smaller sum", NewDoubleSummary(1, 1, 0, 0), NewDoubleSummary(2, 1, 0, 0), 1,
       false},
      {"summary NaN sum", NewDoubleSummary(nan, 1, 0, 0), NewDoubleSummary(nan, 1, 0, 0), -1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer in b stands for an absent operand, which sorts below a present value and
    // equals none.
    EXPECT_EQ(c.a->CompareTo(c.b.get()), c.compare);
    EXPECT_EQ(c.a->Equals(c.b.get()), c.equal);
  }
}

// The zero bounds of a new summary count as real values: min(0, 1) stays 0, while max(0, 3)
// becomes 3.
TEST(SummaryValue, AddKeepsZeroBoundsOfANewSummary) {
  DoubleSummary fresh;
  const auto other = NewDoubleSummary(4, 2, 1, 3);
  fresh.Add(other.get());
  EXPECT_EQ(fresh.Sum(), 4);
  EXPECT_EQ(fresh.GetCount(), 2);
  EXPECT_EQ(fresh.Min(), 0);
  EXPECT_EQ(fresh.Max(), 3);
  EXPECT_EQ(fresh.ToString(), "[sum= 4 ,count= 2 ,min= 0 ,max= 3 ]\n");

  // A summary with count 0 is skipped whole, so its sum of 100 has no effect; a null argument is
  // ignored in the same way.
  const auto empty = NewDoubleSummary(100, 0, -5, 50);
  fresh.Add(empty.get());
  fresh.Add(nullptr);
  EXPECT_EQ(fresh.Sum(), 4);
  EXPECT_EQ(fresh.GetCount(), 2);
}

TEST(SummaryValue, AddPropagatesNaNAndMixesKinds) {
  DoubleSummary d(1, 1, 1, 1);
  // The NaN sits in min alone, so max must still come out as the ordinary 2.
  const auto nan_summary = NewDoubleSummary(1, 1, std::nan(""), 2);
  d.Add(nan_summary.get());
  EXPECT_TRUE(std::isnan(d.Min()));
  EXPECT_EQ(d.Max(), 2);

  // The double side is truncated toward zero: 10 and 2.9 give 12, the min of 3 and -2.9 gives -2,
  // and the max of 4 and 7.5 gives 7.
  LongSummary l(10, 1, 3, 4);
  const auto doubles = NewDoubleSummary(2.9, 1, -2.9, 7.5);
  l.Add(doubles.get());
  EXPECT_EQ(l.Sum(), 12);
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_EQ(l.Min(), -2);
  EXPECT_EQ(l.Max(), 7);
  EXPECT_EQ(l.ToString(), "[sum= 12 ,count= 2 ,min= -2 ,max= 7 ]\n");
}

TEST(SummaryValue, AddCountWrapsAtTheTopAsAddDoes) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  DoubleSummary d(0, kMax, 0, 0);
  LongSummary l(0, kMax, 0, 0);
  d.AddCount();
  l.AddCount();
  // The count wraps from the largest int32 to the smallest instead of stopping at the top.
  EXPECT_EQ(d.GetCount(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(l.GetCount(), std::numeric_limits<int32_t>::min());
  LongSummary added(0, kMax, 0, 0);
  const auto one = NewLongSummary(0, 1, 0, 0);
  added.Add(one.get());
  EXPECT_EQ(added.GetCount(), l.GetCount());
}

TEST(SummaryValue, Averages) {
  struct Case {
    int64_t sum;
    int32_t count;
    int64_t long_avg;
    double double_avg;
  };
  // The integer average truncates toward zero, so -7 over 2 is -3 and not -4. A count of 0 gives 0
  // rather than dividing.
  const Case cases[] = {{7, 2, 3, 3.5}, {-7, 2, -3, -3.5}, {7, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    LongSummary s(c.sum, c.count, 0, 0);
    EXPECT_EQ(s.LongAvg(), c.long_avg);
    EXPECT_EQ(s.DoubleAvg(), c.double_avg);
  }
  // A NaN sum follows the TruncateToLong rule, giving INT64_MIN from both integer getters.
  DoubleSummary nan_sum(std::nan(""), 1, 0, 0);
  EXPECT_EQ(nan_sum.LongAvg(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(nan_sum.LongSum(), std::numeric_limits<int64_t>::min());
}

TEST(Number, TruncateToLongHasOneRuleForNaNAndRange) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The cases sit on both edges of the range. 2^63 is already too large, while
  // 9223372036854774784, which is 2^63 - 1024, is the largest double below it and converts
  // exactly. -2^63 is in range, yet its result is the same INT64_MIN that marks a refused input.
  const struct {
    double in;
    int64_t out;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {std::nan(""), kMin},
      {std::numeric_limits<double>::infinity(), kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {9223372036854775808.0, kMin},
      {-9223372036854775808.0, kMin},
      {9223372036854774784.0, 9223372036854774784},
      {-1e300, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TruncateToLong(c.in), c.out);
  }
}

TEST(ValueText, TextForms) {
  struct Case {
    ValuePtr value;
    std::string text;
  };
  // A blob prints its bytes as characters, 61 62 giving ab, and an address prints its bytes
  // unsigned, so FF is 255. Null and an empty array both print as nothing.
  const Case cases[] = {
      {NULL_VALUE(), ""},
      {NewBoolValue(true), "true"},
      {NewDecimalValue(-12), "-12"},
      {NewFloatValue(1.5f), "1.500000"},
      {NewDoubleValue(std::nan("")), "NaN"},
      {NewDoubleValue(-std::numeric_limits<double>::infinity()), "-Inf"},
      {NewTextValue("x y"), "x y"},
      {NewBlobValue(Hex("61 62")), "ab"},
      {NewIP4Value(Hex("C0 A8 00 FF")), "192.168.0.255"},
      {NewIntArray(std::vector<int32_t>{1, 2}), "1,2"},
      {NewFloatArray(std::vector<float>{0.5f}), "0.500000"},
      {NewTextArray(std::vector<std::string>{"a", "b"}), "a,b"},
      {NewIntArray(std::vector<int32_t>{}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value->ToString(), c.text);
  }
}

TEST(CreateValue, MakesEveryCodeEmptyAndNothingElse) {
  int known = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    try {
      const ValuePtr v = CreateValue(static_cast<uint8_t>(code));
      EXPECT_EQ(v->GetValueType(), code);
      ++known;
    } catch (const util::Exception& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("unknown value : "));
    }
  }
  // Update this count when a type code is added or removed; the loop accepts either outcome for a
  // code, so this line is what notices the change.
  EXPECT_EQ(known, 20);
  // These compare pointers, not contents: two calls for Text give separate objects, so changing
  // one leaves the other alone, while Null gives the shared instance.
  EXPECT_NE(CreateValue(kTextValue), CreateValue(kTextValue));
  EXPECT_EQ(CreateValue(kNullValue), NULL_VALUE());
}

}  // namespace
}  // namespace common::value
