/*
 * Runs TrimSpace over a table of inputs and expected texts, tracing the input of a failing case.
 */
#include "common/util/stringutil/trim_space.h"

#include <gtest/gtest.h>

#include <string>

namespace common::util::stringutil {
namespace {

TEST(TrimSpace, RemovesAsciiWhiteSpaceAtBothEndsOnly) {
  // The case with embedded NULs passes its length 3, since a plain literal would stop at the first
  // NUL.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {" \ta b\r\n", "a b"},
      {"\va\f", "a"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"\xc2\xa0z", "\xc2\xa0z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimSpace(c.text), c.want);
  }
}

}  // namespace
}  // namespace common::util::stringutil
