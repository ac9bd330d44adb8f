/*
 * Checks how long the cache serves a PID and what makes it ask again, with a fake clock and a fake
 * lookup in place of real ones. Counting the lookups tells a cached answer from a fresh one. The
 * last test calls the real lookup with a runtime name it does not know.
 */
#include "node/nodeprobe/pkg/proc/container_pid.h"

#include <gtest/gtest.h>

#include <optional>

namespace nodeprobe::proc {
namespace {

struct Fixture {
  int asks = 0;
  int64_t now = 10000;
  PidAnswer answer{int64_t{42}};
  // Both callbacks read the members when they are called, so a test can change `now` and `answer`
  // between two calls of Get.
  PidCache cache{[this](const std::string&) {
                   ++asks;
                   return answer;
                 },
                 [this] { return now; }};
};

TEST(PidCache, KeepsAPidForSixtySeconds) {
  Fixture f;
  EXPECT_EQ(*f.cache.Get("a"), 42);
  f.now += 60;
  EXPECT_EQ(*f.cache.Get("a"), 42);
  EXPECT_EQ(f.asks, 1);
  // The entry was made at 10000: at 10060 it still served, at 10061 it is too old and the lookup
  // runs again.
  f.now += 1;
  f.answer = {int64_t{43}};
  EXPECT_EQ(*f.cache.Get("a"), 43);
  EXPECT_EQ(f.asks, 2);
}

TEST(PidCache, ARuntimeLookupFailureForgetsTheEntryOnlyWhenAsked) {
  Fixture f;
  ASSERT_TRUE(f.cache.Get("a").ok());
  f.now += 61;
  f.answer = {base::Error("no such container"), false};
  EXPECT_FALSE(f.cache.Get("a").ok());
  f.now -= 61;  // the entry is still there: it serves again once it is young enough
  EXPECT_EQ(*f.cache.Get("a"), 42);
  f.now += 61;
  // With the second member true, the failure also drops the entry, so turning the clock back finds
  // nothing to serve and 7 is fetched.
  f.answer = {base::Error("No such container: a"), true};
  EXPECT_EQ(f.cache.Get("a").error().Text(), "No such container: a");
  f.now -= 61;
  f.answer = {int64_t{7}};
  EXPECT_EQ(*f.cache.Get("a"), 7) << "the removed entry is asked for again";
}

TEST(PidCache, UncachedRuntimesAreAskedEveryTime) {
  Fixture f;
  // The third member set to false keeps the answer out of the cache, so the second call asks again
  // although the clock stands still.
  f.answer = {int64_t{9}, false, false};
  EXPECT_EQ(*f.cache.Get("a"), 9);
  EXPECT_EQ(*f.cache.Get("a"), 9);
  EXPECT_EQ(f.asks, 2);
}

TEST(PidCache, AProcessThatIsGoneOrReplacedIsAskedForAgainAtOnce) {
  struct Case {
    const char* what;
    std::optional<uint64_t> start_now;  // what /proc says of PID 42 at the second call
    int asks;
  } cases[] = {
      {"same process", 500, 1},
      {"process gone", std::nullopt, 2},
      {"PID reused by another process", 501, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asks = 0;
    std::optional<uint64_t> start = 500;
    // The PID is 42 from the first lookup and 43 from the second. The clock is fixed, so age
    // cannot cause the second one, only the start time can. PID 43 has the constant start time 7,
    // which lets it stay cached.
    PidCache cache([&](const std::string&) { return PidAnswer{int64_t{42 + asks++}}; },
                   [] { return int64_t{10000}; },
                   [&](int64_t pid) { return pid == 42 ? start : std::optional<uint64_t>(7); });
    EXPECT_EQ(*cache.Get("a"), 42);
    start = c.start_now;
    EXPECT_EQ(*cache.Get("a"), c.asks == 1 ? 42 : 43);
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(*cache.Get("a"), c.asks == 1 ? 42 : 43) << "the fresh answer is cached in turn";
    EXPECT_EQ(asks, c.asks);
  }
}

TEST(PidCache, UnknownRuntimeIsNotEnabled) {
  EXPECT_EQ(AskRuntimeForPid("unknown", "a").pid.error().Text(), "any container api not enabled");
}

}  // namespace
}  // namespace nodeprobe::proc
