/*
 * Checks what is particular to the text-to-integer map, such as the refused empty key, the
 * configurable no-value number and the search by value, along with order, eviction and moving.
 * Each test builds its own map, runs a few operations and compares returned values, key order or
 * text forms.
 */
#include "common/hmap/string_int_linked_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace common::hmap {
namespace {

using ::testing::ElementsAre;

TEST(StringIntLinkedMap, EmptyKeyIsRefused) {
  StringIntLinkedMap m;
  EXPECT_EQ(m.Put("", 5), 0);
  EXPECT_EQ(m.PutFirst("", 5), 0);
  EXPECT_EQ(m.AddLast("", 5), 0);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.ContainsKey(""));
}

TEST(StringIntLinkedMap, NullValueAppearsInEveryNoValueResult) {
  StringIntLinkedMap m;
  EXPECT_EQ(&m.SetNullValue(-1), &m);
  EXPECT_EQ(m.NONE(), -1);
  struct Case {
    const char* name;
    int32_t (*op)(StringIntLinkedMap&);
  };
  // The lambdas capture nothing, so each converts to the plain function pointer in Case. None of
  // the operations stores anything, so all cases can share one empty map.
  const Case cases[] = {
      {"GetAbsent", [](StringIntLinkedMap& m) { return m.Get("x"); }},
      {"RemoveAbsent", [](StringIntLinkedMap& m) { return m.Remove("x"); }},
      {"RemoveFirstOfEmpty", [](StringIntLinkedMap& m) { return m.RemoveFirst(); }},
      {"RemoveLastOfEmpty", [](StringIntLinkedMap& m) { return m.RemoveLast(); }},
      {"GetFirstValueOfEmpty", [](StringIntLinkedMap& m) { return m.GetFirstValue(); }},
      {"GetLastValueOfEmpty", [](StringIntLinkedMap& m) { return m.GetLastValue(); }},
      {"PutOfEmptyKey", [](StringIntLinkedMap& m) { return m.Put("", 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(m), -1);
  }
  EXPECT_EQ(m.Put("a", 1), -1);  // a new key
  EXPECT_EQ(m.GetFirstKey(), "a");
  // The shared pointer keeps the entry alive after the removal, so the value left in it can still
  // be read.
  auto e = m.Entries().NextElement();
  EXPECT_EQ(m.Remove("a"), 1);
  EXPECT_EQ(e->GetValue(), -1);  // a removed entry holds NONE
  EXPECT_EQ(m.Get("a"), -1);
  EXPECT_EQ(m.GetLastKey(), "");
}

TEST(StringIntLinkedMap, AddReplacesAndMovesLikePut) {
  StringIntLinkedMap m;
  m.Put("a", 1);
  m.Put("b", 2);
  m.Put("c", 3);
  EXPECT_EQ(m.Add("b", 3), 2);
  EXPECT_EQ(m.Get("b"), 3);
  EXPECT_THAT(m.KeyArray(), ElementsAre("a", "b", "c"));
  m.AddFirst("c", 4);
  EXPECT_THAT(m.KeyArray(), ElementsAre("c", "a", "b"));
  m.AddLast("c", 5);
  EXPECT_THAT(m.KeyArray(), ElementsAre("a", "b", "c"));
  m.SetMax(3);
  // The map holds a, b, c at its limit of 3. The new key arrives at the front, so c at the back is
  // evicted.
  m.AddFirst("d", 6);
  EXPECT_THAT(m.KeyArray(), ElementsAre("d", "a", "b"));
  EXPECT_EQ(m.ToString(), "{d=6, a=1, b=3}");
}

TEST(StringIntLinkedMap, ContainsValueAndEnumerators) {
  StringIntLinkedMap m;
  EXPECT_EQ(m.ToString(), "{}");
  m.Put("a", 1);
  m.Put("b", 2);
  // "a" lies in bucket 29 and "b" elsewhere; the scan covers every bucket.
  EXPECT_TRUE(m.ContainsValue(1));
  EXPECT_TRUE(m.ContainsValue(2));
  // 0 is the default no-value answer, yet it is not found because no entry stores it.
  EXPECT_FALSE(m.ContainsValue(0));
  auto values = m.Values();
  EXPECT_EQ(values.NextElement(), 1);
  EXPECT_EQ(values.NextElement(), 2);
  EXPECT_FALSE(values.HasMoreElements());
  EXPECT_EQ(values.NextElement(), 0);
  EXPECT_EQ(values.NextInt(), 0);
  EXPECT_EQ(values.NextString(), "");
  auto keys = m.Keys();
  EXPECT_EQ(keys.NextString(), "a");
  // All Next methods of an enumerator advance one cursor: NextString consumed a, so NextInt reads
  // the value of b.
  EXPECT_EQ(keys.NextInt(), 2);
  auto entries = m.Entries();
  EXPECT_EQ(entries.NextElement()->ToString(), "a=1");
  EXPECT_EQ(entries.NextElement()->GetKey(), "b");
  EXPECT_EQ(entries.NextElement(), nullptr);
  EXPECT_EQ(m.ToString(), "{a=1, b=2}");
}

TEST(StringIntLinkedMap, ContainsValueInTheFirstAndLastBucket) {
  // "" would be bucket 0 but is never stored; find keys of bucket 0 and 100 by their hashes.
  StringIntLinkedMap m;
  std::string first, last;
  // Tries k0, k1 and so on until both buckets have a key. A new map has 101 buckets, so the
  // indices run from 0 to 100.
  for (int i = 0; first.empty() || last.empty(); ++i) {
    const std::string k = "k" + std::to_string(i);
    const uint64_t bucket = StringKeyTraits::Hash(k) % 101;
    if (bucket == 0 && first.empty()) first = k;
    if (bucket == 100 && last.empty()) last = k;
  }
  m.Put(first, 11);
  m.Put(last, 22);
  EXPECT_TRUE(m.ContainsValue(11));
  EXPECT_TRUE(m.ContainsValue(22));
}

TEST(StringIntLinkedMap, SortAndMove) {
  StringIntLinkedMap m;
  m.SetNullValue(-7);
  m.Put("c", 3);
  m.Put("a", 1);
  m.Put("b", 2);
  m.Sort([](const std::string& x, const std::string& y) { return x < y; });
  EXPECT_THAT(m.KeyArray(), ElementsAre("a", "b", "c"));
  StringIntLinkedMap moved(std::move(m));
  // The no-value number travels with the entries, so an absent key answers -7 and not the default
  // 0.
  EXPECT_EQ(moved.NONE(), -7);
  EXPECT_EQ(moved.Get("zz"), -7);
  EXPECT_EQ(moved.Size(), 3);
}

}  // namespace
}  // namespace common::hmap
