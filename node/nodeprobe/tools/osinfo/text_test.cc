/*
 * Checks the text helpers on literal inputs: the number parsers at and just past the 64-bit
 * limits, then splitting at white space against splitting at a separator.
 */
#include "node/nodeprobe/tools/osinfo/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace nodeprobe::osinfo {
namespace {

TEST(ParseInt64OrZero, ClampsRangeAndZeroesSyntax) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"", 0},
      {"1.5", 0},
      {"abc", 0},
      {"-", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt64OrZero(c.text), c.want);
  }
  // The strict parsers give no value where ParseInt64OrZero clamps: these inputs are one past the
  // signed and one past the unsigned maximum.
  EXPECT_FALSE(ParseInt64("9223372036854775808").has_value());
  EXPECT_EQ(ParseUint64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(ParseUint64("18446744073709551616").has_value());
  EXPECT_FALSE(ParseUint64("-1").has_value());
}

TEST(Fields, SplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(Fields("  8   0 sda\t1 \n"), (std::vector<std::string_view>{"8", "0", "sda", "1"}));
  EXPECT_TRUE(Fields(" \t ").empty());
  // Split keeps the piece between two adjacent separators, so two colons give three pieces, the
  // middle one empty.
  EXPECT_EQ(Split("a::b", ':'), (std::vector<std::string_view>{"a", "", "b"}));
}

}  // namespace
}  // namespace nodeprobe::osinfo
