/*
 * Checks the text of a container's uptime by running a table of durations through UpText twice,
 * with the seconds kept and with them removed.
 */
#include "platform/kube/up_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform::kube {
namespace {

using namespace std::chrono_literals;

TEST(UpText, WritesHoursMinutesAndSecondsWithOrWithoutTheSeconds) {
  struct Case {
    std::chrono::nanoseconds since;
    const char* with_seconds;
    const char* without_seconds;
  };
  // The lowest int64_t count has no positive counterpart, so its row checks that the sign is taken
  // off without overflow. Removing the seconds from -5s leaves the bare sign.
  const Case cases[] = {
      {45s, "Up 45s", "Up "},
      {1h + 2min + 5500ms, "Up 1h2m5.5s", "Up 1h2m"},
      {2h, "Up 2h0m0s", "Up 2h0m"},
      {500ms, "Up 500ms", "Up 500ms"},
      {1500us, "Up 1.5ms", "Up 1.5ms"},
      {1500ns, "Up 1.5\u00b5s", "Up 1.5\u00b5s"},
      {999ns, "Up 999ns", "Up 999ns"},
      {0s, "Up 0s", "Up "},
      {61s, "Up 1m1s", "Up 1m"},
      {1s + 1ns, "Up 1.000000001s", "Up "},
      {100h + 59min + 59s, "Up 100h59m59s", "Up 100h59m"},
      {-5s, "Up -5s", "Up -"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "Up -2562047h47m16.854775808s",
       "Up -2562047h47m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_seconds);
    EXPECT_EQ(UpText(c.since, true), c.with_seconds);
    EXPECT_EQ(UpText(c.since, false), c.without_seconds);
  }
}

}  // namespace
}  // namespace platform::kube
