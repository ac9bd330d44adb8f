/*
 * Checks IntKeyMap through its public calls: hash values, walking order, growth, refused
 * arguments, put, get and remove, text forms, and enumerators that outlast changes to the map.
 * Many expected orders depend on the bucket hash, so a change to MixedKeyHash or to the default of
 * 101 buckets alters the expected lists and strings here. Each test builds its own maps, so no
 * state passes between them.
 */
#include "common/hmap/int_key_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/util/error.h"

namespace common::hmap {
namespace {

using ::testing::ElementsAre;
using Map = IntKeyMap<std::string>;

// Takes a plain function pointer, so only lambdas without captures can be passed. When nothing is
// thrown, the fallback text makes the caller's comparison fail visibly.
std::string ErrorOf(void (*f)()) {
  try {
    f();
  } catch (const util::Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(IntKeyMap, BucketHashMixesTheKeyBits) {
  struct Case {
    int32_t key;
    uint32_t hash;
  };
  // The expected values pin the exact mixing: for 128 it is 128 + 8 + 1 = 137, and for -1 the top
  // bit is clear.
  const Case cases[] = {{1, 1},           {16, 17},  {128, 137},           {4096, 4385},
                        {-1, 2147483647}, {96, 102}, {INT_MIN, 117962752}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(MixedKeyHash(c.key), c.hash);
  }
  // 137 - 101 = 36, so 128 lands in bucket 36 of a default table.
  EXPECT_EQ(MixedKeyHash(128) % 101, 36u);
  EXPECT_EQ(MixedKeyHash(-1) % 101, 33u);
}

TEST(IntKeyMap, EnumeratesBucketsFromLastToFirstNewestFirstInAChain) {
  Map m;
  m.Put(1, "a");    // bucket 1
  m.Put(96, "b");   // bucket 1, after 1
  m.Put(100, "c");  // bucket 98
  m.Put(5, "d");    // bucket 5
  // Buckets are walked downwards: 98 gives 100, 5 gives 5, then bucket 1 gives 96 before the older
  // 1.
  EXPECT_THAT(m.KeyArray(), ElementsAre(100, 5, 96, 1));
  auto keys = m.Keys();
  std::vector<int32_t> walked;
  while (keys.HasMoreElements()) walked.push_back(keys.NextInt());
  EXPECT_EQ(walked, m.KeyArray());
  EXPECT_EQ(m.ToString(), "{100=c, 5=d, 96=b, 1=a}");
}

TEST(IntKeyMap, GrowthFollowsCapacityAndLoadFactor) {
  struct Case {
    int64_t capacity;
    float load_factor;
    int keys_before_growth;  // new keys that fit before the next one grows the table
    size_t grown;
  };
  // 101 * 0.75 is 75.75, so 75 keys fit and the next one grows the table to 2 * 101 + 1 = 203.
  // Capacity 0 starts with one bucket: at 0.75 even the first key grows it to 3.
  const Case cases[] = {{0, 0.75f, 0, 3}, {0, 1.0f, 1, 3}, {4, 1.0f, 4, 9}, {101, 0.75f, 75, 203}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    auto m = Map::NewIntKeyMap(c.capacity, c.load_factor);
    ASSERT_NE(m, nullptr);
    const size_t initial = m->BucketCount();
    for (int i = 0; i < c.keys_before_growth; ++i) m->Put(i, "x");
    EXPECT_EQ(m->BucketCount(), initial);
    // -7 lies outside the keys of the loop, so this put adds a new key.
    m->Put(-7, "y");
    EXPECT_EQ(m->BucketCount(), c.grown);
    EXPECT_EQ(m->Size(), c.keys_before_growth + 1);
    for (int i = 0; i < c.keys_before_growth; ++i) EXPECT_EQ(m->Get(i), "x");
    EXPECT_EQ(m->Get(-7), "y");
  }
}

TEST(IntKeyMap, ConstructorRefusesInvalidArguments) {
  // NewIntKeyMap answers null for the kind of arguments that make Create throw.
  EXPECT_EQ(Map::NewIntKeyMap(-1, 0.75f), nullptr);
  EXPECT_EQ(Map::NewIntKeyMap(10, 0.0f), nullptr);
  EXPECT_EQ(ErrorOf([] { Map::Create(-3, 1.0f); }), "Capacity Error: -3");
  EXPECT_EQ(ErrorOf([] { Map::Create(3, -1.0f); }), "Load Count Error: -1.000000");
}

TEST(IntKeyMap, PutGetRemove) {
  Map m;
  EXPECT_EQ(m.Put(7, "a"), "");
  EXPECT_EQ(m.Put(7, "b"), "a");
  EXPECT_EQ(m.Size(), 1);
  EXPECT_TRUE(m.ContainsKey(7));
  EXPECT_EQ(m.Get(8), "");
  EXPECT_EQ(m.Remove(8), "");
  EXPECT_EQ(m.Remove(7), "b");
  EXPECT_EQ(m.Size(), 0);
  EXPECT_FALSE(m.ContainsKey(7));
}

TEST(IntKeyMap, ExhaustedEnumeratorsRaiseTheirOwnMessages) {
  Map m;
  auto values = m.Values();
  EXPECT_FALSE(values.HasMoreElements());
  // ADD_FAILURE is reached only if the call returns without throwing.
  try {
    values.NextElement();
    ADD_FAILURE();
  } catch (const util::Exception& e) {
    EXPECT_STREQ(e.what(), "Panic NextElement no more next");
  }
  try {
    values.NextInt();
    ADD_FAILURE();
  } catch (const util::Exception& e) {
    EXPECT_STREQ(e.what(), "Panic NextInt no more next");
  }
}

TEST(IntKeyMap, EntrySetValueRefusesEmpty) {
  IntKeyMap<std::shared_ptr<int>> m;
  m.Put(1, std::make_shared<int>(5));
  auto e = m.Entries().NextElement();
  // A refused null returns null and leaves the 5 in place.
  EXPECT_EQ(e->SetValue(nullptr), nullptr);
  EXPECT_EQ(*e->GetValue(), 5);
  EXPECT_EQ(*e->SetValue(std::make_shared<int>(6)), 5);
  // The entry is shared with the map, so its new value shows up in Get.
  EXPECT_EQ(*m.Get(1), 6);
  EXPECT_FALSE(m.ContainsValue(nullptr));
  EXPECT_TRUE(m.ContainsValue(e->GetValue()));
  EXPECT_EQ(e->HashCode(), 1);
  EXPECT_EQ(e->ToString(), "1=6");
}

TEST(IntKeyMap, PutAllCopiesEveryPair) {
  Map from;
  from.Put(1, "a");
  from.Put(2, "b");
  from.Put(3, "c");
  Map to;
  to.PutAll(&from);
  to.PutAll(nullptr);
  EXPECT_EQ(to.ToString(), from.ToString());
  // Copying a map into itself must finish and add nothing.
  to.PutAll(&to);
  EXPECT_EQ(to.Size(), 3);
}

TEST(IntKeyMap, TextForms) {
  Map m;
  EXPECT_EQ(m.ToString(), "{}");
  EXPECT_EQ(m.ToFormatString(), "{\n}");
  m.Put(1, "a");
  m.Put(2, "b");
  EXPECT_EQ(m.ToFormatString(), "{\n\t2=b\n\t1=a\n}");
}

TEST(IntKeyMap, EnumeratorKeepsWalkingItsArrayAfterGrowth) {
  auto m = Map::NewIntKeyMap(1, 1.0f);
  ASSERT_NE(m, nullptr);
  m->Put(10, "a");
  auto entries = m->Entries();
  ASSERT_TRUE(entries.HasMoreElements());
  // With one bucket and load factor 1.0, the first of these puts already grows the table under the
  // enumerator.
  for (int i = 0; i < 200; ++i) m->Put(100 + i, "x");
  std::set<int32_t> seen;
  while (entries.HasMoreElements()) seen.insert(entries.NextElement()->GetKey());
  EXPECT_TRUE(seen.count(10));
  // Destroys the map while the enumerator is still in scope.
  m.reset();
}

TEST(IntKeyMap, EnumeratorGoesOnPastARemovedEntry) {
  Map m;
  m.Put(1, "a");
  m.Put(96, "b");  // same bucket, head of the chain
  auto keys = m.Keys();
  ASSERT_TRUE(keys.HasMoreElements());
  // Removes the entry the enumerator is about to hand out; it must still yield 96 and then reach 1
  // behind it.
  m.Remove(96);
  EXPECT_EQ(keys.NextInt(), 96);
  EXPECT_EQ(keys.NextInt(), 1);
  EXPECT_FALSE(keys.HasMoreElements());
}

}  // namespace
}  // namespace common::hmap
