/*
 * Tests ParseRfc3339 at the edges of 64-bit nanoseconds, on the zero time and on a time with a
 * fraction and an offset.
 */
#include "node/nodeprobe/pkg/model/json_fields.h"

#include <gtest/gtest.h>

namespace nodeprobe::model {
namespace {

TEST(ParseRfc3339, TheZeroTimeAndInstantsBeyondTheClockRange) {
  // CRI-O writes the zero time for "finished" while a container runs.
  std::optional<platform::json::Timestamp> zero = ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->IsZero());
  EXPECT_EQ(zero->Rfc3339(), "0001-01-01T00:00:00Z");

  // Nanoseconds since 1970 in 64 bits reach from 1677-09-21 to 2262-04-11.
  for (const char* text : {"9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z", "1677-09-21T00:00:00Z",
                           "0001-01-01T00:00:01Z", "-001-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseRfc3339(text).has_value());
  }

  // The largest 64-bit value is 9'223'372'036'854'775'807 ns, so this is the last whole second
  // that fits.
  std::optional<platform::json::Timestamp> late = ParseRfc3339("2262-04-11T23:47:16Z");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->at().time_since_epoch().count(), 9'223'372'036'000'000'000);
  std::optional<platform::json::Timestamp> t = ParseRfc3339("2024-03-01T10:20:30.5+09:00");
  ASSERT_TRUE(t.has_value());
  // 10:20:30.5 at +09:00 is 01:20:30.5 UTC; the instant is kept in UTC and the offset separately.
  EXPECT_EQ(t->at().time_since_epoch().count(), 1'709'256'030'500'000'000);
  EXPECT_EQ(t->offset_seconds(), 9 * 3600);
}

}  // namespace
}  // namespace nodeprobe::model
