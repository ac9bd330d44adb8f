/*
 * Checks ParseApiTime against known nanosecond counts and against texts it must refuse. The
 * results are cast to nanoseconds, so the comparison does not depend on the clock's own unit.
 */
#include "platform/kube/api_time.h"

#include <gtest/gtest.h>

namespace platform::kube {
namespace {

TEST(ParseApiTime, ReadsRfc3339Forms) {
  using std::chrono::system_clock;
  struct Case {
    const char* text;
    // For 2024-03-01T10:20:30Z this is 19783 days of 86400 s plus 37230 s, or 1709288430 s.
    int64_t unix_nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-01T10:20:30Z", 1709288430LL * 1'000'000'000},
      {"2024-03-01T10:20:30.5Z", 1709288430LL * 1'000'000'000 + 500'000'000},
      {"2024-03-01T19:20:30+09:00", 1709288430LL * 1'000'000'000},
      {"2024-03-01T10:20:30.123456789123Z", 1709288430LL * 1'000'000'000 + 123'456'789},
      {"1969-12-31T23:59:59Z", -1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseApiTime(c.text);
    // Ends the test on failure, since the next line dereferences t.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count(),
              c.unix_nanos);
  }
  // Among these, "10:20:30" lacks a zone, "30.Z" has a point without digits and "30Zx" goes on
  // after the zone.
  for (const char* bad : {"", "2024-03-01", "2024-03-01T10:20:30", "2024-13-01T10:20:30Z",
                          "2024-03-01T10:20:30.Z", "2024-03-01 10:20:30Z", "2024-03-01T10:20:30Zx",
                          // A day beyond its month, a leap second, and instants the 64-bit
                          // nanoseconds of the clock cannot hold.
                          "2023-02-29T00:00:00Z", "2024-03-01T10:20:60Z", "9999-12-31T23:59:59Z",
                          "0001-01-01T00:00:00Z", "-001-01-01T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseApiTime(bad).has_value());
  }
}

}  // namespace
}  // namespace platform::kube
