/*
 * Checks replacement and ageing in the container cache. The ageing tests pass in a clock that
 * reads a local variable, so minutes go by without waiting.
 */
#include "node/agent/cache/container_cache.h"

#include <gtest/gtest.h>

#include <chrono>

namespace agent::cache {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

std::shared_ptr<const common::value::MapValue> MapWith(const std::string& v) {
  auto m = common::value::NewMapValue();
  m->PutString("k", v);
  return m;
}

TEST(ContainerCache, KeepsTheLatestMapPerId) {
  ContainerCache c;
  EXPECT_EQ(c.Get("a"), nullptr);
  c.Put("a", MapWith("1"));
  auto held = c.Get("a");
  c.Put("a", MapWith("2"));
  EXPECT_EQ(c.Get("a")->GetString("k"), "2");
  // A reader's map stays valid after it was replaced.
  EXPECT_EQ(held->GetString("k"), "1");
}

// At minute 11 "planted" was last seen at 0 and is dropped, while "gone", seen at 6, is only 5
// minutes old. At 17:01 "gone" is 11:01 old and goes too.
TEST(ContainerCache, DropsIdsUnseenForTenMinutes) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(5);
  ContainerCache c([&] { return now; });
  c.Put("listed", MapWith("x"));
  c.Put("gone", MapWith("y"));
  c.Put("planted", MapWith("z"));
  now += minutes(6);
  c.Retain({"listed", "gone", "never-put"});
  now += minutes(5);
  c.Retain({"listed"});
  EXPECT_EQ(c.Size(), 2u) << "the put-only id ages out, the unlisted one is still young";
  EXPECT_EQ(c.Get("planted"), nullptr);
  now += minutes(6) + seconds(1);
  c.Retain({"listed"});
  EXPECT_NE(c.Get("listed"), nullptr);
  EXPECT_EQ(c.Get("gone"), nullptr);
  EXPECT_EQ(c.Get("never-put"), nullptr);
  EXPECT_EQ(c.Size(), 1u);
}

TEST(ContainerCache, PutsAloneAlsoDropOldIds) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(5);
  ContainerCache c([&] { return now; });
  c.Put("first", MapWith("x"));
  for (int i = 0; i < 20; ++i) {
    // Steps of exactly one minute do not exceed the one-minute gap, so a drop pass runs on every
    // second put.
    now += minutes(1);
    c.Put("id" + std::to_string(i), MapWith("y"));
  }
  EXPECT_EQ(c.Get("first"), nullptr);
  EXPECT_EQ(c.Get("id0"), nullptr);
  EXPECT_NE(c.Get("id19"), nullptr);
  // The put at minute 20 runs a pass that keeps what was seen from minute 10 on, which is id9 to
  // id19, 11 entries. The bound leaves room for one more.
  EXPECT_LE(c.Size(), 12u);
}

}  // namespace
}  // namespace agent::cache
