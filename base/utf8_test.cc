/*
 * Runs AppendUtf8 over the first and last code point of each encoded length and over both ends of
 * the surrogate range.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AppendUtf8, EncodesEachLengthAndReplacesSurrogates) {
  struct Case {
    uint32_t cp;
    std::string want;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    // Starting from a non-empty string shows that the function appends and leaves the existing
    // content alone.
    std::string out = "x";
    AppendUtf8(&out, c.cp);
    EXPECT_EQ(out, "x" + c.want);
  }
}

}  // namespace
}  // namespace base
