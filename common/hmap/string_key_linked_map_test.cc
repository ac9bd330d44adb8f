/*
 * Exercises the linked map template through its public methods, mostly with text values: where
 * each put places a key, eviction at a limit, table growth, no-value answers, sorting, and
 * enumerators that overlap with changes. The small tests pin exact orders and values. The last one
 * applies the same random operations to the map and to a simple list-based model and compares the
 * two.
 */
#include "common/hmap/string_key_linked_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace common::hmap {
namespace {

using ::testing::ElementsAre;
using Map = StringKeyLinkedMap<std::string>;

std::vector<std::string> Order(const Map& m) { return m.KeyArray(); }

TEST(StringKeyLinkedMap, PutModesPlaceAndMoveKeys) {
  struct Case {
    const char* name;
    void (*op)(Map&);
    std::vector<std::string> want;
  };
  // Each case starts from a, b, c and runs one put; want is the full key order afterwards. Two
  // cases move a key to the end it already occupies, which must leave the links intact.
  const Case cases[] = {
      {"PutFirstMovesLastToFront", [](Map& m) { m.PutFirst("c", "3"); }, {"c", "a", "b"}},
      {"PutLastMovesFirstToEnd", [](Map& m) { m.PutLast("a", "1"); }, {"b", "c", "a"}},
      {"PutKeepsPresentInPlace", [](Map& m) { m.Put("b", "new"); }, {"a", "b", "c"}},
      {"PutFirstOfFirstKeepsOrder", [](Map& m) { m.PutFirst("a", "1"); }, {"a", "b", "c"}},
      {"PutLastOfLastKeepsOrder", [](Map& m) { m.PutLast("c", "1"); }, {"a", "b", "c"}},
      {"PutFirstNewKeyAtFront", [](Map& m) { m.PutFirst("d", "4"); }, {"d", "a", "b", "c"}},
      {"PutLastNewKeyAtEnd", [](Map& m) { m.PutLast("d", "4"); }, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map m;
    m.Put("a", "1");
    m.Put("b", "2");
    m.Put("c", "3");
    c.op(m);
    EXPECT_EQ(Order(m), c.want);
  }
  Map m;
  m.Put("a", "1");
  m.Put("b", "2");
  m.Put("c", "3");
  // Runs both moves on one map: c goes to the front, giving c, a, b, and then back to the end.
  m.PutFirst("c", "3");
  m.PutLast("c", "3");
  EXPECT_THAT(Order(m), ElementsAre("a", "b", "c"));
}

TEST(StringKeyLinkedMap, PutReturnsPreviousValueOrEmpty) {
  Map m;
  EXPECT_EQ(m.Put("a", "1"), "");
  EXPECT_EQ(m.Put("a", "2"), "1");
  EXPECT_EQ(m.PutFirst("a", "3"), "2");
  EXPECT_EQ(m.PutLast("a", "4"), "3");
  EXPECT_EQ(m.Get("a"), "4");
  EXPECT_EQ(m.Size(), 1);
}

TEST(StringKeyLinkedMap, MaxEvictsFromTheOppositeEnd) {
  Map m;
  m.SetMax(2);
  m.Put("a", "1");
  m.Put("b", "2");
  m.Put("c", "3");
  EXPECT_THAT(Order(m), ElementsAre("b", "c"));
  EXPECT_TRUE(m.IsFull());
  // The map holds b, c at its limit. A put at the front evicts c from the back; the next put, at
  // the end, evicts d from the front.
  m.PutFirst("d", "4");
  EXPECT_THAT(Order(m), ElementsAre("d", "b"));
  m.PutLast("e", "5");
  EXPECT_THAT(Order(m), ElementsAre("b", "e"));
  // A present key never evicts.
  m.Put("b", "x");
  EXPECT_THAT(Order(m), ElementsAre("b", "e"));
}

TEST(StringKeyLinkedMap, ShrinkingMaxWaitsForTheNextNewKeyThenEvictsDownToIt) {
  Map m;
  for (const char* k : {"a", "b", "c", "d", "e"}) m.Put(k, k);
  // Lowering the limit removes nothing by itself, and neither does replacing the value of a
  // present key. The new key f then evicts all five entries, because none may stay if f is to fit
  // a limit of 1.
  m.SetMax(1);
  EXPECT_EQ(m.Size(), 5);
  m.Put("a", "again");
  EXPECT_EQ(m.Size(), 5);
  m.Put("f", "f");
  EXPECT_THAT(Order(m), ElementsAre("f"));
  m.SetMax(0);
  m.Put("g", "g");
  EXPECT_THAT(Order(m), ElementsAre("f", "g"));
  EXPECT_FALSE(m.IsFull());
}

TEST(StringKeyLinkedMap, GrowsAtTheLoadFactorAndKeepsOrder) {
  Map m;
  std::vector<std::string> keys;
  // 0.75 * 101 is 75.75, so 75 keys fit and the 76th grows the table to 2 * 101 + 1 = 203 buckets.
  for (int i = 0; i < 75; ++i) {
    keys.push_back("k" + std::to_string(i));
    m.Put(keys.back(), std::to_string(i));
  }
  EXPECT_EQ(m.BucketCount(), 101u);
  keys.push_back("k75");
  m.Put("k75", "75");
  EXPECT_EQ(m.BucketCount(), 203u);
  // 0.75 * 203 is 152.25: these keys bring the count to 152 without growth, and k152, the 153rd,
  // takes the table to 2 * 203 + 1 = 407.
  for (int i = 76; i < 152; ++i) {
    keys.push_back("k" + std::to_string(i));
    m.Put(keys.back(), std::to_string(i));
  }
  EXPECT_EQ(m.BucketCount(), 203u);
  keys.push_back("k152");
  m.Put("k152", "152");
  EXPECT_EQ(m.BucketCount(), 407u);
  EXPECT_EQ(Order(m), keys);
  // A key's bucket depends on the table length, so every key is looked up again after the two
  // growths.
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(m.Get(keys[i]), std::to_string(i));
  m.Clear();
  EXPECT_EQ(m.BucketCount(), 407u);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.ToString(), "{}");
}

TEST(StringKeyLinkedMap, EmptyMapAndAbsentKeysAnswerEmpty) {
  Map m;
  EXPECT_EQ(m.Get("x"), "");
  EXPECT_EQ(m.Remove("x"), "");
  EXPECT_EQ(m.RemoveFirst(), "");
  EXPECT_EQ(m.RemoveLast(), "");
  EXPECT_EQ(m.GetFirstKey(), "");
  EXPECT_EQ(m.GetLastKey(), "");
  EXPECT_EQ(m.GetFirstValue(), "");
  EXPECT_FALSE(m.ContainsKey("x"));
  auto keys = m.Keys();
  EXPECT_FALSE(keys.HasMoreElements());
  EXPECT_EQ(keys.NextString(), "");
  auto entries = m.Entries();
  // An exhausted entry enumerator answers a null pointer, so a caller must check before
  // dereferencing it.
  EXPECT_EQ(entries.NextElement(), nullptr);
}

TEST(StringKeyLinkedMap, PointerValuesAnswerNullForNoValue) {
  StringKeyLinkedMap<std::shared_ptr<int>> m;
  EXPECT_EQ(m.Put("a", std::make_shared<int>(1)), nullptr);
  EXPECT_EQ(m.Get("b"), nullptr);
  EXPECT_EQ(*m.Get("a"), 1);
  // Through Get a stored null looks the same as an absent key; ContainsKey tells them apart.
  m.Put("n", nullptr);
  EXPECT_TRUE(m.ContainsKey("n"));
  EXPECT_EQ(m.ToString(), "{a=1, n=<nil>}");
}

TEST(StringKeyLinkedMap, RemoveFirstAndLastTakeTheEnds) {
  Map m;
  m.Put("a", "1");
  m.Put("b", "2");
  m.Put("c", "3");
  EXPECT_EQ(m.RemoveFirst(), "1");
  EXPECT_EQ(m.RemoveLast(), "3");
  EXPECT_THAT(Order(m), ElementsAre("b"));
  EXPECT_EQ(m.GetFirstKey(), "b");
  // With one entry left, both ends name b.
  EXPECT_EQ(m.GetLastValue(), "2");
  EXPECT_EQ(m.Remove("b"), "2");
  EXPECT_TRUE(m.IsEmpty());
}

TEST(StringKeyLinkedMap, BucketIndexIsTheSignWidenedHash) {
  struct Case {
    const char* key;
    uint64_t hash;
    uint64_t bucket;
  };
  // HashStr("abc") is 891568578; HashStr("a") is -390611389, read unsigned after widening.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 891568578u, 67},
      {"a", static_cast<uint64_t>(int64_t{-390611389}), 29},
  };
  Map m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    m.Put(c.key, c.key);
    auto entries = m.Entries();
    StringKeyLinkedMap<std::string>::EntryPtr found;
    // The map has no lookup that returns an entry, so the enumerator is walked to find the one
    // with this key.
    while (entries.HasMoreElements()) {
      auto e = entries.NextElement();
      if (e->GetKey() == c.key) found = e;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->HashCode(), c.hash);
    // 101 is the bucket count of a new map, which three entries do not change. For "a" a signed
    // remainder would be -50, which is no index; read unsigned, the hash gives 29.
    EXPECT_EQ(found->HashCode() % 101, c.bucket);
  }
  // The value stored under the empty key is itself empty, so Get cannot prove that the key is
  // present.
  EXPECT_EQ(m.Get(""), "");
  EXPECT_TRUE(m.ContainsKey(""));
}

TEST(StringKeyLinkedMap, SortReordersByKeyAndDetachesOldEntries) {
  Map m;
  m.Put("c", "3");
  m.Put("a", "1");
  m.Put("b", "2");
  // Takes the entry of c, the first one before sorting.
  auto held = m.Entries().NextElement();
  m.Sort([](const std::string& x, const std::string& y) { return x < y; });
  EXPECT_THAT(Order(m), ElementsAre("a", "b", "c"));
  EXPECT_EQ(m.ToString(), "{a=1, b=2, c=3}");
  EXPECT_EQ(m.BucketCount(), 101u);
  // The held entry is the old "c": still readable, no longer part of the map.
  EXPECT_EQ(held->GetKey(), "c");
  // Sorting leaves the old entry its value, unlike a removal, which resets it.
  EXPECT_EQ(held->GetValue(), "3");
  // Writing to the detached entry must not reach the map, which now has its own entry for c.
  held->SetValue("changed");
  EXPECT_EQ(m.Get("c"), "3");
}

TEST(StringKeyLinkedMap, EnumeratorHandsOutARemovedNextEntryThenEnds) {
  Map m;
  m.Put("a", "1");
  m.Put("b", "2");
  m.Put("c", "3");
  auto values = m.Values();
  auto keys = m.Keys();
  EXPECT_EQ(values.NextElement(), "1");
  EXPECT_EQ(keys.NextString(), "a");
  // Both cursors have handed out a and already stand at b, so they still hold b after its removal.
  // It keeps its key but has lost its value, and it no longer leads on to c.
  m.Remove("b");
  ASSERT_TRUE(values.HasMoreElements());
  EXPECT_EQ(values.NextElement(), "");
  EXPECT_FALSE(values.HasMoreElements());
  EXPECT_EQ(keys.NextString(), "b");
  EXPECT_FALSE(keys.HasMoreElements());
}

TEST(StringKeyLinkedMap, EnumeratorOutlivesMapAndClear) {
  auto m = std::make_unique<Map>();
  m->Put("a", "1");
  m->Put("b", "2");
  auto entries = m->Entries();
  auto keys = m->Keys();
  // Both enumerators already stand at a, so each still hands out that entry after the clear and
  // then ends without reaching b.
  m->Clear();
  EXPECT_EQ(entries.NextElement()->GetKey(), "a");
  EXPECT_FALSE(entries.HasMoreElements());
  m->Put("z", "9");
  // The enumerators share ownership of the core, so it outlives the map object. The new z is not
  // visited, as the cursor stands at the old a, which is no longer linked to anything.
  m.reset();
  EXPECT_EQ(keys.NextString(), "a");
  EXPECT_FALSE(keys.HasMoreElements());
}

TEST(StringKeyLinkedMap, EnumeratorSeesEntriesAppendedMeanwhile) {
  Map m;
  m.Put("a", "1");
  auto keys = m.Keys();
  // b is linked behind a before the cursor leaves a, so the enumeration reaches it.
  m.Put("b", "2");
  EXPECT_EQ(keys.NextString(), "a");
  EXPECT_EQ(keys.NextString(), "b");
  EXPECT_FALSE(keys.HasMoreElements());
}

TEST(StringKeyLinkedMap, TextForms) {
  Map m;
  EXPECT_EQ(m.ToString(), "{}");
  m.Put("a", "1");
  m.Put("b", "x");
  EXPECT_EQ(m.ToString(), "{a=1, b=x}");
  StringKeyLinkedMap<int64_t> n;
  n.Put("a", 1);
  n.Put("b", -2);
  EXPECT_EQ(n.ToString(), "{a=1, b=-2}");
  EXPECT_EQ(n.Entries().NextElement()->ToString(), "a=1");
}

TEST(StringKeyLinkedMap, EntryEqualsComparesKeysOnly) {
  Map m;
  Map n;
  m.Put("k", "1");
  n.Put("k", "2");
  n.Put("j", "2");
  // The first entry of n has the same key with another value, the second a different key.
  auto e = m.Entries().NextElement();
  auto f = n.Entries();
  EXPECT_TRUE(e->Equals(*f.NextElement()));
  EXPECT_FALSE(e->Equals(*f.NextElement()));
}

// Random operations against a list plus hash map, compared after every step.
TEST(StringKeyLinkedMap, MatchesAReferenceModel) {
  // The fixed seed repeats the same sequence on each run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(20261218);
  Map m;
  std::list<std::pair<std::string, std::string>> order;
  // List iterators stay valid while other elements come and go and when their own element is
  // spliced, so the index can keep them across steps.
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index;
  int64_t max = 0;
  // The index entry goes first because its key is read from the list element that the second line
  // destroys.
  auto erase = [&](std::list<std::pair<std::string, std::string>>::iterator it) {
    index.erase(it->first);
    order.erase(it);
  };
  // Models one put: mode 1 works at the front and 2 at the end, while 4 appends a new key but
  // leaves a present one in place. A present key returns early and so never evicts.
  auto put = [&](const std::string& k, const std::string& v, int mode) {
    auto found = index.find(k);
    if (found != index.end()) {
      found->second->second = v;
      if (mode == 1) order.splice(order.begin(), order, found->second);
      if (mode == 2) order.splice(order.end(), order, found->second);
      return;
    }
    // Evicts until one place is free, from the end opposite to the insertion. With 5 entries and a
    // limit of 2, four go and the new key makes 2.
    while (max > 0 && static_cast<int64_t>(order.size()) >= max) {
      erase(mode == 1 ? std::prev(order.end()) : order.begin());
    }
    auto it = mode == 1 ? order.emplace(order.begin(), k, v) : order.emplace(order.end(), k, v);
    index[k] = it;
  };
  for (int step = 0; step < 20000; ++step) {
    // The 300 possible keys exceed the largest limit, 199, so a full map can still meet new keys.
    const std::string k = "k" + std::to_string(rng() % 300);
    const std::string v = std::to_string(step);
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2:
        m.Put(k, v);
        put(k, v, 4);
        break;
      case 3:
        m.PutFirst(k, v);
        put(k, v, 1);
        break;
      case 4:
        m.PutLast(k, v);
        put(k, v, 2);
        break;
      case 5:
      case 6: {
        auto it = index.find(k);
        // The expected value is read from the model before the model erases its own copy.
        EXPECT_EQ(m.Remove(k), it == index.end() ? "" : it->second->second);
        if (it != index.end()) erase(it->second);
        break;
      }
      case 7:
        EXPECT_EQ(m.RemoveFirst(), order.empty() ? "" : order.front().second);
        if (!order.empty()) erase(order.begin());
        break;
      case 8:
        EXPECT_EQ(m.RemoveLast(), order.empty() ? "" : order.back().second);
        if (!order.empty()) erase(std::prev(order.end()));
        break;
      case 9:
        // Draws 0 to 199, where 0 means no limit. A limit below the current size takes effect only
        // later, so map and model may both exceed it for a while.
        max = static_cast<int64_t>(rng() % 200);
        m.SetMax(max);
        break;
      case 10:
        // The second draw clears on about one in twenty of these steps, which lets the map fill up
        // in between.
        if (rng() % 20 == 0) {
          m.Clear();
          order.clear();
          index.clear();
        }
        break;
      case 11:
        if (rng() % 10 == 0) {
          m.Sort([](const std::string& a, const std::string& b) { return a > b; });
          std::vector<std::pair<std::string, std::string>> pairs(order.begin(), order.end());
          std::stable_sort(pairs.begin(), pairs.end(),
                           [](const auto& a, const auto& b) { return a.first > b.first; });
          order.clear();
          index.clear();
          // Rebuilding through put applies the current limit. With 5 pairs and a limit of 2, only
          // the last two in sorted order remain, and the size check below expects the same of the
          // map.
          for (auto& p : pairs) put(p.first, p.second, 4);
        }
        break;
    }
    ASSERT_EQ(m.Size(), static_cast<int64_t>(order.size())) << "step " << step;
    // Comparing order and values walks all entries, so it is done on every 50th step, while the
    // size is checked on each one.
    if (step % 50 == 0) {
      std::vector<std::string> want;
      for (auto& p : order) want.push_back(p.first);
      ASSERT_EQ(m.KeyArray(), want) << "step " << step;
      for (auto& p : order) ASSERT_EQ(m.Get(p.first), p.second);
      EXPECT_EQ(m.GetFirstKey(), order.empty() ? "" : order.front().first);
      EXPECT_EQ(m.GetLastKey(), order.empty() ? "" : order.back().first);
    }
  }
}

}  // namespace
}  // namespace common::hmap
