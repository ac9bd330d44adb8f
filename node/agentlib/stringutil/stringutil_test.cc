/*
 * Runs EscapeSpace over a table of inputs, including a non-octal digit, an escape cut short, and
 * \134040, whose result \040 must not be decoded again.
 */
#include "node/agentlib/stringutil/stringutil.h"

#include <gtest/gtest.h>

namespace agentlib::stringutil {
namespace {

TEST(EscapeSpace, DecodesOctalEscapesOnce) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/mnt/my\\040disk", "/mnt/my disk"},
      {"a\\011b", "a\tb"},
      {"x\\089", "x\\089"},
      {"\\134040", "\\040"},
      {"a\\040b\\040c", "a b c"},
      {"no escapes", "no escapes"},
      {"end\\04", "end\\04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace agentlib::stringutil
