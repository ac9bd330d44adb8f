/*
 * Throws a base::Exception, catches it as std::exception and checks that what() returns the
 * message unchanged.
 */
#include "base/exception.h"

#include <exception>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Exception, CarriesItsMessage) {
  try {
    throw Exception("QX003-01 Read Error size=4, err=EOF, ");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "QX003-01 Read Error size=4, err=EOF, ");
  }
}

}  // namespace
}  // namespace base
