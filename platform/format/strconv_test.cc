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
  for (const char* bad : {"", "yes", "tRUE", " true", "true ", "2", "on"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseBool(bad), std::nullopt);
  }
}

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
    SCOPED_TRACE(std::string(c.text) + " bits " + std::to_string(c.bits));
    EXPECT_EQ(ParseInt(c.text, c.bits), c.want);
  }
}

}  // namespace
}  // namespace platform::format
