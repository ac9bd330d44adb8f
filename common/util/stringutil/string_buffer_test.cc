/*
 * Checks that a new buffer is empty and that chained appends, an empty one included, join without
 * separators.
 */
#include "common/util/stringutil/string_buffer.h"

#include <gtest/gtest.h>

namespace common::util::stringutil {
namespace {

TEST(StringBuffer, AppendChainsWithoutIndent) {
  StringBuffer b;
  EXPECT_EQ(b.ToString(), "");
  b.Append("a").Append("b").Append("");
  EXPECT_EQ(b.ToString(), "ab");
}

}  // namespace
}  // namespace common::util::stringutil
