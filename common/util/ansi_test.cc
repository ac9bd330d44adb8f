/*
 * Checks Red with the shared switch on and off, an empty text included.
 */
#include "common/util/ansi.h"

#include <gtest/gtest.h>

namespace common::util::ansi {
namespace {

TEST(Ansi, RedWrapsOnlyWhileEnabled) {
  ASSERT_TRUE(enable.load());
  EXPECT_EQ(Red("oops"), std::string("\x1b[31moops\x1b[0m"));
  EXPECT_EQ(Red(""), std::string("\x1b[31m\x1b[0m"));
  enable = false;
  EXPECT_EQ(Red("oops"), "oops");
  // The switch is global to the process, so later tests need it back on.
  enable = true;
}

}  // namespace
}  // namespace common::util::ansi
