/*
 * Checks the insertion-ordered map: construction, growth, eviction, refreshing reads, enumeration,
 * sorting and text forms. Most tests fill a small map of strings and compare KeyArray with the
 * expected order, since that shows where an entry was placed, moved or evicted. With strings, an
 * absent key answers "", so an expected "" usually means that nothing was found. One test uses
 * shared pointers instead, because only there does a null value exist to be refused.
 */
#include "common/hmap/int_key_linked_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/util/error.h"

namespace common::hmap {
namespace {

using ::testing::ElementsAre;
using Map = IntKeyLinkedMap<std::string>;

TEST(IntKeyLinkedMap, ConstructorChecksItsArguments) {
  struct Case {
    int64_t capacity;
    float load_factor;
    const char* error;  // null: a map with that many buckets
    size_t buckets;
  };
  const Case cases[] = {
      {101, 0.75f, nullptr, 101},
      {0, 0.75f, nullptr, 1},
      {-1, 0.75f, "Capacity Error: -1", 0},
      {10, 0.0f, "Load Count Error: 0.000000", 0},
      {10, -0.5f, "Load Count Error: -0.500000", 0},
  };
  // Each row goes through both factories: where NewIntKeyLinkedMap answers null, Create must throw
  // the listed message for the same arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    auto m = Map::NewIntKeyLinkedMap(c.capacity, c.load_factor);
    if (c.error == nullptr) {
      // Stops the test on null, as the next line dereferences the pointer.
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->BucketCount(), c.buckets);
    } else {
      EXPECT_EQ(m, nullptr);
      try {
        Map::Create(c.capacity, c.load_factor);
        ADD_FAILURE() << "no exception";
      } catch (const util::Exception& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
  // Every ordered comparison with NaN is false, so a check written as "load factor <= 0" would let
  // it through; it has to be refused as not above 0.
  EXPECT_EQ(Map::NewIntKeyLinkedMap(10, std::numeric_limits<float>::quiet_NaN()), nullptr);
}

TEST(IntKeyLinkedMap, CapacityZeroGrowsOnTheFirstKey) {
  auto m = Map::NewIntKeyLinkedMap(0, 0.75f);
  ASSERT_NE(m, nullptr);
  m->Put(7, "a");
  // One bucket at 0.75 leaves room for no whole key, so the first put already grows the table to
  // 3. Three buckets give 2.25, room for two keys, and the third key grows it to 7.
  EXPECT_EQ(m->BucketCount(), 3u);
  m->Put(8, "b");
  EXPECT_EQ(m->BucketCount(), 3u);
  m->Put(9, "c");
  EXPECT_EQ(m->BucketCount(), 7u);
  EXPECT_THAT(m->KeyArray(), ElementsAre(7, 8, 9));
}

TEST(IntKeyLinkedMap, DefaultMapGrowsAtTheSeventySixthKey) {
  Map m;
  for (int i = 0; i < 75; ++i) m.Put(i * 7, std::to_string(i));
  // 101 * 0.75 is 75.75, so 75 keys fit and the next one grows the table to 2 * 101 + 1 = 203. The
  // order of the keys must not change with it.
  EXPECT_EQ(m.BucketCount(), 101u);
  m.Put(-5, "x");
  EXPECT_EQ(m.BucketCount(), 203u);
  std::vector<int32_t> keys = m.KeyArray();
  ASSERT_EQ(keys.size(), 76u);
  EXPECT_EQ(keys.front(), 0);
  EXPECT_EQ(keys[74], 74 * 7);
  EXPECT_EQ(keys.back(), -5);
}

TEST(IntKeyLinkedMap, PutModesAndLimit) {
  Map m;
  m.SetMax(2);
  m.Put(1, "a");
  m.Put(2, "b");
  m.Put(3, "c");
  // Put adds at the end, so the limit of 2 evicts key 1 from the front.
  EXPECT_THAT(m.KeyArray(), ElementsAre(2, 3));
  m.PutFirst(4, "d");
  // PutFirst adds at the front, so this time the last key, 3, is evicted.
  EXPECT_THAT(m.KeyArray(), ElementsAre(4, 2));
  EXPECT_EQ(m.Put(4, "d2"), "d");
  // A plain Put on a present key replaces the value but leaves its place, unlike the two calls
  // that follow.
  EXPECT_THAT(m.KeyArray(), ElementsAre(4, 2));
  m.PutLast(4, "d3");
  EXPECT_THAT(m.KeyArray(), ElementsAre(2, 4));
  m.PutFirst(4, "d4");
  EXPECT_THAT(m.KeyArray(), ElementsAre(4, 2));
  // The map is full, so this put evicts key 4, yet the result is "" because it reports the
  // previous value of key 9 and not the evicted one.
  EXPECT_EQ(m.Put(9, "new"), "");
}

TEST(IntKeyLinkedMap, GetLruRefreshesThePlaceOfAFoundKey) {
  Map m;
  m.SetMax(2);
  m.Put(1, "a");
  m.Put(2, "b");
  EXPECT_EQ(m.GetLRU(1), "a");
  EXPECT_THAT(m.KeyArray(), ElementsAre(2, 1));
  m.Put(3, "c");
  // Without the refreshing read, key 1 would have been the oldest and been evicted in place of 2.
  EXPECT_THAT(m.KeyArray(), ElementsAre(1, 3));
  EXPECT_EQ(m.GetLRU(42), "");
  EXPECT_EQ(m.GetLRU(3), "c");
  EXPECT_THAT(m.KeyArray(), ElementsAre(1, 3));
}

TEST(IntKeyLinkedMap, KeysSharingABucketStayDistinct) {
  struct Case {
    int32_t key;
    uint64_t hash_code;
  };
  // -1 and INT_MAX both have bucket hash 2147483647 (bucket 33 of 101).
  const Case cases[] = {{-1, 0}, {INT_MAX, 2147483647u}, {INT_MIN, 2147483647u}, {5, 5}};
  Map m;
  for (const Case& c : cases) m.Put(c.key, std::to_string(c.key));
  // Entries come in insertion order, which is the order of the cases, so one enumerator can
  // advance in step with the loop.
  auto entries = m.Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(m.Get(c.key), std::to_string(c.key));
    auto e = entries.NextElement();
    EXPECT_EQ(e->GetKey(), c.key);
    // HashCode is not the bucket hash: -1 gives its complement 0 here but 2147483647 for the
    // bucket, and INT_MIN gives 2147483647 here but 0 for the bucket.
    EXPECT_EQ(e->HashCode(), c.hash_code);
  }
  EXPECT_EQ(Bit31ClearedHash(-1) % 101, 33u);
  EXPECT_EQ(Bit31ClearedHash(INT_MIN), 0u);
}

TEST(IntKeyLinkedMap, ExhaustedEnumeratorsRaise) {
  Map m;
  auto values = m.Values();
  auto entries = m.Entries();
  EXPECT_FALSE(values.HasMoreElements());
  EXPECT_FALSE(entries.HasNext());
  EXPECT_THROW(
      {
        try {
          values.NextInt();
        } catch (const util::Exception& e) {
          EXPECT_STREQ(e.what(), "no more next");
          // Rethrown so that the surrounding EXPECT_THROW also sees the exception; if nothing were
          // thrown, the message check alone would pass unnoticed.
          throw;
        }
      },
      util::Exception);
  EXPECT_THROW(entries.NextElement(), util::Exception);
  EXPECT_THROW(m.Keys().Next(), util::Exception);
}

TEST(IntKeyLinkedMap, EnumeratorsHandOutKeysValuesEntries) {
  Map m;
  m.Put(1, "a");
  m.Put(2, "b");
  auto keys = m.Keys();
  EXPECT_EQ(keys.NextElement(), 1);
  // NextElement and NextInt advance the same cursor, so this yields the second key and not the
  // first again.
  EXPECT_EQ(keys.NextInt(), 2);
  auto it = m.ValueIterator();
  it.Remove();
  EXPECT_TRUE(it.HasNext());
  EXPECT_EQ(it.Next(), "a");
  EXPECT_EQ(it.NextInt(), 2);  // NextInt hands out keys whatever the enumerator holds
  EXPECT_FALSE(it.HasNext());
  auto entries = m.Entries();
  EXPECT_EQ(entries.NextElement()->ToString(), "1=a");
  // An entry removed after the enumerator reached it is handed out empty, and then it ends.
  m.Remove(2);
  auto e = entries.NextElement();
  EXPECT_EQ(e->GetKey(), 2);
  EXPECT_EQ(e->GetValue(), "");
  EXPECT_FALSE(entries.HasMoreElements());
}

TEST(IntKeyLinkedMap, KeySetsAndArrays) {
  Map m;
  m.Put(5, "a");
  m.Put(7, "b");
  m.Put(9, "c");
  EXPECT_EQ(m.ToKeySet(), (std::list<int32_t>{9, 7, 5}));
  IntLinkedSet set = m.GetKeySet();
  EXPECT_THAT(set.KeyArray(), ElementsAre(5, 7, 9));
  // The new set has its own default table, whatever the size of the map's.
  EXPECT_EQ(set.BucketCount(), 101u);
  EXPECT_THAT(m.KeyArray(), ElementsAre(5, 7, 9));
}

TEST(IntKeyLinkedMap, SortAndTextForms) {
  Map m;
  EXPECT_EQ(m.ToString(), "{}");
  EXPECT_EQ(m.ToFormatString(), "{}");
  m.Put(3, "c");
  m.Put(1, "a");
  m.Put(2, "b");
  m.Sort([](int32_t a, int32_t b) { return a < b; });
  EXPECT_THAT(m.KeyArray(), ElementsAre(1, 2, 3));
  // Sort replaces the entries, so a lookup by key must still find the new ones.
  EXPECT_EQ(m.Get(3), "c");
  m.Remove(3);
  EXPECT_EQ(m.ToString(), "{1=a, 2=b}");
  // The line feed belongs to the pair and the separator follows it, so every line after the first
  // starts with a comma. An empty map has no pair and so no line feed.
  EXPECT_EQ(m.ToFormatString(), "{1=a\n, 2=b\n}");
}

TEST(IntKeyLinkedMap, ContainsValueSearchesEveryBucketAndRefusesEmpty) {
  IntKeyLinkedMap<std::shared_ptr<std::string>> m;
  auto first = std::make_shared<std::string>("first");
  auto last = std::make_shared<std::string>("last");
  m.Put(0, first);   // bucket 0
  m.Put(100, last);  // bucket 100 of 101
  EXPECT_TRUE(m.ContainsValue(first));
  EXPECT_TRUE(m.ContainsValue(last));
  // Shared pointers compare by address, so a different string with the same text does not match.
  EXPECT_FALSE(m.ContainsValue(std::make_shared<std::string>("first")));
  try {
    m.ContainsValue(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const util::Exception& e) {
    EXPECT_STREQ(e.what(), "Value is Nil");
  }
  // The lock was released on the way out.
  m.Put(1, first);
  EXPECT_EQ(m.Size(), 3);
  Map n;
  n.Put(7, "");
  // An empty string does not count as an empty value, so it can be searched for, unlike the null
  // pointer above.
  EXPECT_TRUE(n.ContainsValue(""));
}

TEST(IntKeyLinkedMap, EmptyMapReads) {
  Map m;
  EXPECT_EQ(m.Get(1), "");
  EXPECT_EQ(m.Remove(1), "");
  EXPECT_EQ(m.RemoveFirst(), "");
  EXPECT_EQ(m.RemoveLast(), "");
  // 0 is also a valid key, so callers need IsEmpty to tell the two apart.
  EXPECT_EQ(m.GetFirstKey(), 0);
  EXPECT_EQ(m.GetLastKey(), 0);
  EXPECT_EQ(m.GetFirstValue(), "");
  EXPECT_EQ(m.GetLastValue(), "");
  m.Put(4, "d");
  m.Put(6, "f");
  EXPECT_EQ(m.GetFirstKey(), 4);
  EXPECT_EQ(m.GetLastValue(), "f");
  EXPECT_EQ(m.RemoveLast(), "f");
  EXPECT_EQ(m.RemoveFirst(), "d");
  EXPECT_TRUE(m.IsEmpty());
}

}  // namespace
}  // namespace common::hmap
