/*
 * Checks the offset clock and the whole-second clock against the live system clock, with bounds
 * instead of exact values because time moves on during a test.
 */
#include "node/agentlib/dateutil/dateutil.h"

#include <gtest/gtest.h>

#include "common/util/dateutil.h"

namespace agentlib::dateutil {
namespace {

TEST(AgentClock, NowCarriesTheCollectorOffset) {
  SetDelta(5000);
  int64_t before = common::util::dateutil::SystemNow();
  int64_t now = Now();
  int64_t after = common::util::dateutil::SystemNow();
  // The offset is process-wide, so it goes back to 0 before the checks and cannot leak into later
  // tests.
  SetDelta(0);
  EXPECT_GE(now, before + 5000);
  EXPECT_LE(now, after + 5000);
}

TEST(AgentClock, SysNowIsTheWholeSecond) {
  int64_t s = SysNow();
  EXPECT_EQ(s % 1000, 0);
  EXPECT_LE(common::util::dateutil::SystemNow() - s, 2000);
}

}  // namespace
}  // namespace agentlib::dateutil
