/*
 * Compares the JSON writer's output with expected text byte for byte instead of parsing it back.
 * Tables drive the float, quoting and time cases, while two tests chain calls on a Writer to check
 * commas, empty lists and the error path. The time cases go through both Rfc3339 and Writer::Time,
 * whose results may differ only by the quotes.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace platform::json {
namespace {

// As a float, 123456789 is stored as 123456792. The eight digits 12345679 are enough to identify
// it, so the text is filled with a zero to "123456790".
TEST(FormatFloat, ShortestTextAtItsOwnWidth) {
  struct Case {
    // Held as a double and narrowed at the call when is32 is set, so 1.0 / 3 can be listed once
    // for each width with different digits.
    double value;
    bool is32;
    const char* text;
  } cases[] = {
      {25, true, "25"},
      {12.5, true, "12.5"},
      {6.25, true, "6.25"},
      {36.842106, true, "36.842106"},
      {42.105263, true, "42.105263"},
      {63.157894, true, "63.157894"},
      {123456789, true, "123456790"},
      {1.2345678901234568e20, false, "123456789012345680000"},
      {0.1, true, "0.1"},
      {0.1, false, "0.1"},
      {1.0 / 3, false, "0.3333333333333333"},
      {1.0 / 3, true, "0.33333334"},
      {1e-6, false, "0.000001"},
      {1e-7, false, "1e-7"},
      {1e-7, true, "1e-7"},
      {1.5e-10, false, "1.5e-10"},
      {1e-100, false, "1e-100"},
      {1e21, false, "1e+21"},
      {1e21, true, "1e+21"},
      {9.999999e20, false, "999999900000000000000"},
      {1.5e300, false, "1.5e+300"},
      {0, true, "0"},
      {0, false, "0"},
      {-0.0, false, "-0"},
      {-2.5, false, "-2.5"},
      {-1e-7, false, "-1e-7"},
      {100, false, "100"},
      {0.000123, false, "0.000123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.is32 ? FormatFloat32(static_cast<float>(c.value)) : FormatFloat64(c.value), c.text);
  }
}

TEST(AppendQuoted, EscapesLikeTheAnswers) {
  struct Case {
    // A std::string with an explicit length lets a case hold a NUL. "\xff" and "a" are separate
    // literals because the hex escape would otherwise take the "a" as another digit.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a>&&", R"("\u003ca\u003e\u0026\u0026")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\xc2\xb5s", "\"\xc2\xb5s\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xff"
       "a",
       R"("\ufffda")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Writer, MembersInWrittenOrderAndEmptyListsAsChosen) {
  Writer w;
  w.BeginObject().Member("z", int64_t{1}).Key("list").BeginArray().EndArray();
  w.Key("brackets").BeginArray(EmptyList::kBrackets).EndArray();
  // The unsigned value is the largest 64-bit one and would come out negative if it passed through
  // Int.
  w.Key("nums").BeginArray().Int(-1).Uint(18446744073709551615ull).EndArray();
  // The inner empty array becomes null while the empty object stays {}, as the empty-list choice
  // concerns arrays alone. The outer array has elements and keeps its brackets.
  w.Key("nested").BeginArray().BeginObject().EndObject().BeginArray().EndArray().EndArray();
  // "x<y" needs Member's const char* overload: without it the pointer would convert to bool in
  // preference to string_view.
  w.Member("a", true).Key("n").Null().Member("f", 2.5f).Member("s", "x<y").EndObject();
  auto text = w.Take();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      R"({"z":1,"list":null,"brackets":[],"nums":[-1,18446744073709551615],"nested":[{},null],)"
      R"("a":true,"n":null,"f":2.5,"s":"x\u003cy"})");

  Writer planeprobe(EmptyList::kBrackets);
  planeprobe.BeginArray().EndArray();
  EXPECT_EQ(planeprobe.str(), "[]");
  Writer top;
  top.BeginArray().EndArray();
  EXPECT_EQ(top.str(), "null");
}

TEST(Writer, NonFiniteFloatFailsTake) {
  Writer w;
  // Two values fail here, so the message checked below also shows that the first one wins.
  w.BeginArray().Float64(std::nan("")).Float32(std::numeric_limits<float>::infinity()).EndArray();
  EXPECT_FALSE(w.ok());
  auto text = w.Take();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().Message(), "json: unsupported value: NaN");
  // Take has cleared the error, so the same writer may be used again.
  EXPECT_TRUE(w.ok());
}

TEST(Timestamp, Rfc3339Forms) {
  using namespace std::chrono;
  // sys_days counts in UTC, so the expected texts are 10:20:30 moved by the offset: nine hours on
  // is 19:20:30, and five and a half hours back is 04:50:30.
  const auto at = sys_days{2024y / March / 1} + 10h + 20min + 30s;
  struct Case {
    Timestamp t;
    const char* text;
  } cases[] = {
      {Timestamp(), "0001-01-01T00:00:00Z"},
      {Timestamp::Utc(at), "2024-03-01T10:20:30Z"},
      {Timestamp(at + 120ms, 9 * 3600), "2024-03-01T19:20:30.12+09:00"},
      {Timestamp(at + 1ns, -(5 * 3600 + 30 * 60)), "2024-03-01T04:50:30.000000001-05:30"},
      {Timestamp::Utc(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
       "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.t.Rfc3339(), c.text);
    Writer w;
    w.Time(c.t);
    EXPECT_EQ(w.str(), std::string("\"") + c.text + "\"");
  }
  EXPECT_TRUE(Timestamp().IsZero());
  EXPECT_FALSE(Timestamp::Now().IsZero());
}

}  // namespace
}  // namespace platform::json
