/*
 * Checks that a Result holds either its value or its Error, that Text() joins a message and its
 * cause with a colon and a space, and that an error without a cause returns null from Cause().
 */
#include "base/result.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  Result<int> bad = Error("dial failed", Error("connection refused"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "dial failed");
  EXPECT_EQ(bad.error().Text(), "dial failed: connection refused");
}

TEST(Result, VoidResultReportsErrors) {
  Status fine = Ok();
  EXPECT_TRUE(fine.ok());
  Status failed = Error("no such file");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "no such file");
  EXPECT_EQ(failed.error().Cause(), nullptr);
}

}  // namespace
}  // namespace base
