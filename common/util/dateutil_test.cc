/*
 * Checks the system clock against direct readings of CLOCK_REALTIME, and the process-wide clock
 * through an installation and a reset.
 */
#include "common/util/dateutil.h"

#include <gtest/gtest.h>
#include <time.h>

namespace common::util::dateutil {
namespace {

int64_t RealtimeMillis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(DateUtil, SystemNowIsTheWallClockInMillis) {
  const int64_t before = RealtimeMillis();
  const int64_t now = SystemNow();
  const int64_t after = RealtimeMillis();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(DateUtil, NowFollowsTheInstalledClock) {
  const int64_t before = SystemNow();
  EXPECT_GE(Now(), before);

  ManualClock clock(1700000000123);
  SetClock(&clock);
  EXPECT_EQ(Now(), 1700000000123);
  clock.Advance(5);
  EXPECT_EQ(Now(), 1700000000128);
  // The clock is a local of this test, so the pointer has to be reset before it goes out of scope.
  SetClock(nullptr);
  EXPECT_GE(Now(), before);
}

}  // namespace
}  // namespace common::util::dateutil
