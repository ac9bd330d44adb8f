/*
 * Checks the parsers and number layouts with tables that lean on the edges: range limits,
 * malformed text, signed zero and very large or small exponents. Each float row is split into
 * digits once and then laid out three ways from that one result.
 */
#include "platform/format/strconv.h"

#include <gtest/gtest.h>

namespace platform::format {
namespace {

TEST(ParseBool, AcceptsGoWordsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ParseBool(t), true);
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(ParseBool(f), false);
  }
  // Near misses: mixed case, surrounding blanks and other common words for true must give none,
  // not false.
  for (const char* bad : {"", "yes", "tRUE", " true", "true ", "2", "on"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseBool(bad), std::nullopt);
  }
}

// The rows sit on both sides of each limit, since the negative range reaches one further than the
// positive. One bit holds only -1 and 0, so "1" is out of range there, and "-9" has a digit that
// is larger than the limit itself.
TEST(ParseInt, SignDigitsAndRangeOfTheBitSize) {
  struct Case {
    const char* text;
    int bits;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 64, 0},
      {"+7", 32, 7},
      {"-0", 32, 0},
      {"007", 8, 7},
      {"2147483647", 32, 2147483647},
      {"2147483648", 32, std::nullopt},
      {"-2147483648", 32, -2147483648LL},
      {"-2147483649", 32, std::nullopt},
      {"9223372036854775807", 64, INT64_MAX},
      {"9223372036854775808", 64, std::nullopt},
      {"-9223372036854775808", 64, INT64_MIN},
      {"-9223372036854775809", 64, std::nullopt},
      {"99999999999999999999999", 64, std::nullopt},
      {"-1", 1, -1},
      {"1", 1, std::nullopt},
      {"-9", 1, std::nullopt},
      {"", 64, std::nullopt},
      {"+", 64, std::nullopt},
      {"-", 64, std::nullopt},
      {"+-5", 64, std::nullopt},
      {"--5", 64, std::nullopt},
      {" 5", 64, std::nullopt},
      {"5 ", 64, std::nullopt},
      {"0x10", 64, std::nullopt},
      {"1_000", 64, std::nullopt},
  };
  for (const auto& c : cases) {
    // Several rows share a text or differ only in width, so the trace names both.
    SCOPED_TRACE(std::string(c.text) + " bits " + std::to_string(c.bits));
    EXPECT_EQ(ParseInt(c.text, c.bits), c.want);
  }
}

// The last two fields are the exponent form with at least two and at least one exponent digit. The
// largest float needs only the digits "34028235", so its plain form is filled up with 31 zeros
// instead of the exact digits of the double passed in.
TEST(ShortestDigits, LayOutInBothNotations) {
  struct Case {
    double v;
    bool is_32bit;
    std::string fixed;
    const char* exponent2;
    const char* exponent1;
  } cases[] = {
      {1.5, false, "1.5", "1.5e+00", "1.5e+0"},
      {1500, false, "1500", "1.5e+03", "1.5e+3"},
      {-0.0015, false, "-0.0015", "-1.5e-03", "-1.5e-3"},
      {0, false, "0", "0e+00", "0e+0"},
      {-0.0, false, "-0", "-0e+00", "-0e+0"},
      {1e21, false, "1000000000000000000000", "1e+21", "1e+21"},
      {1e-7, false, "0.0000001", "1e-07", "1e-7"},
      {1e-100, false, "0." + std::string(99, '0') + "1", "1e-100", "1e-100"},
      {0.1, true, "0.1", "1e-01", "1e-1"},
      {3.4028234663852886e38, true, "340282350000000000000000000000000000000", "3.4028235e+38",
       "3.4028235e+38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixed);
    const ShortestDecimal d = ShortestDigits(c.v, c.is_32bit);
    EXPECT_EQ(FixedNotation(d), c.fixed);
    EXPECT_EQ(ExponentNotation(d, 2), c.exponent2);
    EXPECT_EQ(ExponentNotation(d, 1), c.exponent1);
  }
  EXPECT_EQ(HexDigit(10), 'a');
  // Only the low four bits count, so 0x1f gives the digit for 0xf.
  EXPECT_EQ(HexDigit(0x1f, true), 'F');
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(PercentEncode("k=v,x y/z?"), "k%3Dv%2Cx%20y%2Fz%3F");
  // The explicit length keeps the final zero byte, which would otherwise end the literal.
  EXPECT_EQ(PercentEncode(std::string("\xc3\xa9\0", 3)), "%C3%A9%00");
}

}  // namespace
}  // namespace platform::format
