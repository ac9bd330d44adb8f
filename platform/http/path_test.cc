/*
 * Checks path cleaning, query splitting and escape handling against fixed inputs and their exact
 * results.
 */
#include "platform/http/path.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(CleanPath, RemovesDotsAndDoubledSlashesButKeepsTrailingSlash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/health", "/health"},
      {"/container//stats", "/container/stats"},
      {"/container/./x", "/container/x"},
      {"/container/../x", "/x"},
      {"/../../etc", "/etc"},
      {"/container/", "/container/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"//", "/"},
      {"relative/x", "/relative/x"},
      {"/debug/pprof/", "/debug/pprof/"},
  };
  // The trace names the failing input, since all cases share one expectation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

TEST(ParseQuery, SplitsAtAmpersandAndSemicolonAndDecodes) {
  // Eight pieces give six pairs: the one with "%zz" and the empty one between "&&" are dropped.
  // The repeated "a" and the empty key both stay.
  const auto q = ParseQuery("a=1&b;c=x+y%2Fz&a=2&bad=%zz&=v&&d=");
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[0], std::make_pair(std::string("a"), std::string("1")));
  EXPECT_EQ(q[1], std::make_pair(std::string("b"), std::string("")));
  EXPECT_EQ(q[2], std::make_pair(std::string("c"), std::string("x y/z")));
  EXPECT_EQ(q[3], std::make_pair(std::string("a"), std::string("2")));
  EXPECT_EQ(q[4], std::make_pair(std::string(""), std::string("v")));
  EXPECT_EQ(q[5], std::make_pair(std::string("d"), std::string("")));
}

// Covers an escape cut off at the end and one with a non-hex digit. The last line checks that the
// two bytes of a non-ASCII character are escaped one by one, and that "?", "#" and "%" are escaped
// too.
TEST(Unescape, RejectsMalformedEscapes) {
  EXPECT_EQ(UnescapePath("/a%2Fb+c").value(), "/a/b+c");
  EXPECT_EQ(UnescapePath("%2e%2E").value(), "..");
  EXPECT_FALSE(UnescapePath("/a%2").has_value());
  EXPECT_FALSE(UnescapePath("/a%g0").has_value());
  EXPECT_EQ(UnescapeQuery("a+b").value(), "a b");
  EXPECT_EQ(EscapePath("/a b/\xc2\xb5?#%"), "/a%20b/%C2%B5%3F%23%25");
}

}  // namespace
}  // namespace platform::http
