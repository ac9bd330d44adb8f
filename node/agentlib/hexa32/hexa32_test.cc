/*
 * Runs ToLong32 over a table of words with both radix prefixes, signs, the 64-bit limits and
 * unreadable text.
 */
#include "node/agentlib/hexa32/hexa32.h"

#include <limits>

#include <gtest/gtest.h>

namespace agentlib::hexa32 {
namespace {

TEST(ToLong32, ReadsRadix32AndDecimalWords) {
  // The prefix is case-sensitive although the digits are not: "x1F" is 47, but "X1f" goes to the
  // decimal reader and gives 0.
  struct Case {
    const char* word;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"x10", 32},
      {"z10", -32},
      {"x1F", 47},
      {"x1f", 47},
      {"X1f", 0},
      {"123", 123},
      {"-5", -5},
      {"+5", 5},
      {"abc", 0},
      {"x", 0},
      {"z", 0},
      {"xz", 35},
      {"xw", 32},
      {"z8000000000000", std::numeric_limits<int64_t>::min()},
      {"x8000000000000", 0},
      {"x7vvvvvvvvvvvv", std::numeric_limits<int64_t>::max()},
      {"x-1", 1},
      {"99999999999999999999", 0},
      {"12a", 0},
      {"+-5", 0},
  };
  for (const Case& c : cases) {
    // Names the word in a failure message, since all rows share one check.
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ToLong32(c.word), c.want);
  }
}

}  // namespace
}  // namespace agentlib::hexa32
