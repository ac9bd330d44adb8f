/*
 * Checks IntLinkedSet: the order kept by the three puts, eviction at the limit, removal at both
 * ends, bucket choice for negative keys, and sorting and growth. Order is read mostly through
 * KeyArray, and each test starts from a fresh set.
 */
#include "common/hmap/int_linked_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace common::hmap {
namespace {

using ::testing::ElementsAre;

TEST(IntLinkedSet, PutAnswersThePresentKeyAndKeepsItsPlace) {
  IntLinkedSet s;
  EXPECT_EQ(s.Put(3), std::nullopt);
  EXPECT_EQ(s.Put(1), std::nullopt);
  // A repeated Put answers the key but does not move it, unlike PutFirst and PutLast below.
  EXPECT_EQ(s.Put(3), std::optional<int32_t>(3));
  EXPECT_THAT(s.KeyArray(), ElementsAre(3, 1));
  EXPECT_EQ(s.ToString(), "{3, 1}");
  EXPECT_EQ(s.PutFirst(1), std::optional<int32_t>(1));
  EXPECT_THAT(s.KeyArray(), ElementsAre(1, 3));
  EXPECT_EQ(s.PutLast(1), std::optional<int32_t>(1));
  EXPECT_THAT(s.KeyArray(), ElementsAre(3, 1));
}

TEST(IntLinkedSet, LimitEvictsFromTheOppositeEnd) {
  IntLinkedSet s;
  s.SetMax(2);
  s.Put(1);
  s.Put(2);
  // The third key arrives at the end, so 1 is evicted from the front.
  s.Put(3);
  EXPECT_THAT(s.KeyArray(), ElementsAre(2, 3));
  // Arriving at the front evicts from the back instead: 3 goes and 2 stays.
  s.PutFirst(4);
  EXPECT_THAT(s.KeyArray(), ElementsAre(4, 2));
  EXPECT_TRUE(s.IsFull());
}

TEST(IntLinkedSet, RemovalAndEnds) {
  IntLinkedSet s;
  EXPECT_EQ(s.RemoveFirst(), std::nullopt);
  EXPECT_EQ(s.RemoveLast(), std::nullopt);
  // 0 stands for "none" here, while the removals answer nullopt.
  EXPECT_EQ(s.GetFirst(), 0);
  EXPECT_EQ(s.GetLast(), 0);
  EXPECT_EQ(s.Remove(5), std::nullopt);
  s.Put(5);
  s.Put(6);
  s.Put(7);
  EXPECT_EQ(s.GetFirst(), 5);
  EXPECT_EQ(s.GetLast(), 7);
  EXPECT_EQ(s.RemoveFirst(), std::optional<int32_t>(5));
  EXPECT_EQ(s.RemoveLast(), std::optional<int32_t>(7));
  EXPECT_EQ(s.Remove(6), std::optional<int32_t>(6));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.ToString(), "{}");
}

TEST(IntLinkedSet, NegativeAndLastBucketKeysAreFound) {
  // With 101 buckets -1 falls in bucket 78 and 100 in bucket 100.
  EXPECT_EQ(SignWidenedHash(-1) % 101, 78u);
  EXPECT_EQ(SignWidenedHash(-2) % 101, 77u);
  IntLinkedSet s;
  s.Put(-1);
  s.Put(100);
  EXPECT_TRUE(s.Contains(-1));
  EXPECT_TRUE(s.Contains(100));
  // Key 78 shares bucket 78 with -1, so only the key comparison tells them apart.
  EXPECT_FALSE(s.Contains(78));
}

TEST(IntLinkedSet, SortGrowthAndEnumerator) {
  IntLinkedSet s;
  s.Put(3);
  s.Put(1);
  s.Put(2);
  auto keys = s.Keys();
  s.Sort([](int32_t a, int32_t b) { return a < b; });
  EXPECT_THAT(s.KeyArray(), ElementsAre(1, 2, 3));
  // The enumerator stood on the old first element, which Sort detached.
  EXPECT_EQ(keys.NextInt(), 3);
  EXPECT_FALSE(keys.HasMoreElements());
  EXPECT_EQ(keys.NextInt(), 0);
  s.Clear();
  // 101 * 0.75 allows 75 keys; the 76th grows the table to 203 buckets, and insertion order must
  // survive it.
  for (int i = 0; i < 76; ++i) s.Put(1000 - i);
  EXPECT_EQ(s.BucketCount(), 203u);
  auto all = s.Keys();
  for (int i = 0; i < 76; ++i) ASSERT_EQ(all.NextInt(), 1000 - i);
  EXPECT_FALSE(all.HasMoreElements());
}

}  // namespace
}  // namespace common::hmap
