/*
 * Checks the bucket mapping at its edges and in both directions, then the 16-bit wire form of the
 * counters. A compile-time check guards the fixed size of the two arrays.
 */
#include "common/pack/hit_map_pack1.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/testing/sample_packs.h"

namespace common::pack {
namespace {

// Write and Add index the two lists by bucket without a bound check: their size must be out of
// callers' reach.
template <typename T>
concept ListsCanBeResized = requires(T p) {
  // std::array has neither member, so the requirement fails and the assertion below holds.
  p.Hit.resize(0);
  p.Error.clear();
};
static_assert(!ListsCanBeResized<HitMapPack1>);

TEST(HitMapPack1, Buckets) {
  // Each pair of neighbours sits on the two sides of a change of bucket or width; the negative
  // times must not yield a negative index.
  const std::pair<int32_t, int> index[] = {
      {0, 0},      {124, 0},    {125, 1},    {4999, 39},   {5000, 40},  {9999, 59},
      {10000, 60}, {19999, 79}, {20000, 80}, {39999, 99},  {40000, 100}, {79999, 119},
      {80000, 119}, {1000000000, 119}, {-1, 0}, {-125, 0}, {std::numeric_limits<int32_t>::min(), 0}};
  for (auto [t, i] : index) {
    SCOPED_TRACE(t);
    EXPECT_EQ(HitMapPack1::HitMapIndex(t), i);
  }
  const std::pair<int, int32_t> time[] = {{39, 4875},   {40, 5000},   {59, 9750}, {60, 10000},
                                          {80, 20000},  {100, 40000}, {119, 78000}, {120, 80000}};
  for (auto [i, t] : time) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HitMapPack1::HitMapTime(i), t);
  }
  // Every lower bound must fall in its own bucket, which ties the two formulas together.
  for (int i = 0; i < HitMapPack1::kBuckets; ++i) {
    EXPECT_EQ(HitMapPack1::HitMapIndex(HitMapPack1::HitMapTime(i)), i);
  }
  // Steps of 7 land at varying offsets within the buckets; none may start after the time it holds.
  for (int32_t t = 0; t < 80000; t += 7) {
    ASSERT_LE(HitMapPack1::HitMapTime(HitMapPack1::HitMapIndex(t)), t);
  }
}

TEST(HitMapPack1, LowSixteenBitsTravelUnsigned) {
  HitMapPack1 p;
  p.Hit[0] = 70000;
  p.Error[0] = 65535;
  p.Error[1] = 65535;
  p.Hit[119] = std::numeric_limits<int32_t>::max();
  // Lands in bucket 0 and raises Hit to 70001 and Error to 65536.
  p.Add(-5000, true);
  p.Add(100000, false);
  EXPECT_EQ(p.Hit[0], 70001);
  EXPECT_EQ(p.Hit[119], std::numeric_limits<int32_t>::min());
  const std::string body = testing::BodyHex(p);
  // 70001 is 0x11171, so 11 71 remains of it; 65536 has no low bits left and is sent as 00 00.
  EXPECT_EQ(body.substr(0, 14), "01 11 71 00 00");
  HitMapPack1 back;
  testing::ReadBody(back, body);
  EXPECT_EQ(back.Hit[0], 4465);
  EXPECT_EQ(back.Error[0], 0);
  EXPECT_EQ(back.Error[1], 65535);
  EXPECT_EQ(back.Hit[119], 0);

  HitMapPack1 kept;
  kept.Hit[3] = 9;
  // Version 2 stops the read after the version byte, and the counter set above survives.
  testing::ReadBody(kept, "02 00 01");
  EXPECT_EQ(kept.Hit[3], 9);
  ASSERT_EQ(kept.Hit.size(), 120u);
}

}  // namespace
}  // namespace common::pack
