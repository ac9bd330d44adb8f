/*
 * Pins down the map's visible contract: ordering under the three put modes, eviction, the NONE
 * value, growth, enumeration during changes and sorting. Most cases compare the key order as a
 * whole, since that shows misplaced, lost and doubled entries at once. The last test runs a long
 * random sequence against a plain vector that acts as the reference.
 */
#include "node/tools/util/string_long_linked_map.h"

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/util/error.h"

namespace tools::util {
namespace {

std::vector<std::string> Order(StringLongLinkedMap& m) { return m.KeyArray(); }

TEST(StringLongLinkedMap, PutModesKeepOrMoveEntries) {
  StringLongLinkedMap m;
  // A new key returns NONE, which is 0 by default; the second Put of "a" below returns the
  // replaced 1.
  EXPECT_EQ(m.Put("a", 1), 0);
  m.Put("b", 2);
  EXPECT_EQ(m.Put("a", 3), 1);
  EXPECT_EQ(Order(m), (std::vector<std::string>{"a", "b"}));
  m.PutLast("a", 4);
  EXPECT_EQ(Order(m), (std::vector<std::string>{"b", "a"}));
  m.PutFirst("c", 5);
  EXPECT_EQ(Order(m), (std::vector<std::string>{"c", "b", "a"}));
  // A present key is moved, not doubled: c, b, a becomes a, c, b.
  m.PutFirst("a", 6);
  EXPECT_EQ(Order(m), (std::vector<std::string>{"a", "c", "b"}));
  m.Add("b", 5);
  EXPECT_EQ(m.Get("b"), 5);
  EXPECT_EQ(m.ToString(), "{a=6, c=5, b=5}");
  EXPECT_EQ(m.GetFirstKey(), "a");
  EXPECT_EQ(m.GetLastKey(), "b");
  EXPECT_EQ(m.GetFirstValue(), 6);
  EXPECT_EQ(m.GetLastValue(), 5);
  EXPECT_TRUE(m.ContainsValue(6));
  EXPECT_FALSE(m.ContainsValue(7));
}

TEST(StringLongLinkedMap, MaxEvictsFromTheOppositeEnd) {
  StringLongLinkedMap m;
  m.SetMax(2);
  m.Put("a", 1);
  m.Put("b", 2);
  // Appending to a full map drops the first entry, a.
  m.Put("c", 3);
  EXPECT_EQ(Order(m), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(m.IsFull());
  // Inserting at the front drops the last entry instead, here c.
  m.PutFirst("d", 4);
  EXPECT_EQ(Order(m), (std::vector<std::string>{"d", "b"}));
}

TEST(StringLongLinkedMap, EmptyKeyMissingValueAndRemoval) {
  StringLongLinkedMap m;
  // The 0 is NONE, not a stored value, as the size of 0 shows.
  EXPECT_EQ(m.Put("", 5), 0);
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Get(""), 0);
  EXPECT_EQ(m.ToString(), "{}");
  EXPECT_EQ(m.RemoveFirst(), 0);
  EXPECT_EQ(m.RemoveLast(), 0);
  EXPECT_EQ(m.GetFirstKey(), "");
  m.SetNullValue(-1);
  EXPECT_EQ(m.Get("x"), -1);
  // "x" is new, so the old value reported is the NONE just set.
  EXPECT_EQ(m.Put("x", 1), -1);
  EXPECT_EQ(m.Remove("y"), -1);
  EXPECT_EQ(m.Remove("x"), 1);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_THROW(StringLongLinkedMap(-1, 0.75f), common::util::Exception);
}

TEST(StringLongLinkedMap, GrowsAtTheThreshold) {
  StringLongLinkedMap m;
  // 101 buckets at a load factor of 0.75 give 75.75, so 75 entries still fit. The 76th makes the
  // table grow to 2 * 101 + 1 = 203, and the lookups afterwards prove that rehashing lost nothing.
  for (int i = 0; i < 75; ++i) m.Put("k" + std::to_string(i), i);
  EXPECT_EQ(m.Capacity(), 101u);
  m.Put("k75", 75);
  EXPECT_EQ(m.Capacity(), 203u);
  for (int i = 0; i < 76; ++i) ASSERT_EQ(m.Get("k" + std::to_string(i)), i);
}

TEST(StringLongLinkedMap, EnumeratorsWalkInOrderAndSurviveChanges) {
  StringLongLinkedMap m;
  m.Put("a", 1);
  m.Put("b", 2);
  m.Put("c", 3);
  auto keys = m.Keys();
  std::string seen;
  while (keys->HasMoreElements()) seen += keys->NextString();
  EXPECT_EQ(seen, "abc");
  // An exhausted enumerator keeps answering with its empty value instead of failing.
  EXPECT_EQ(keys->NextString(), "");
  auto values = m.Values();
  EXPECT_EQ(std::get<int64_t>(values->NextElement()), 1);
  auto entries = m.Entries();
  auto first = std::get<std::shared_ptr<const StringLongLinkedEntry>>(entries->NextElement());
  EXPECT_EQ(first->ToString(), "a=1");
  m.Remove("b");  // the entries enumerator stands on b: it gives b, emptied, then ends
  auto removed = std::get<std::shared_ptr<const StringLongLinkedEntry>>(entries->NextElement());
  EXPECT_EQ(removed->ToString(), "b=0");
  EXPECT_FALSE(entries->HasMoreElements());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(entries->NextElement()));
  // Made after b was removed, so it gives 1 and 3, then 0 for exhausted.
  auto walk = m.Values();
  { StringLongLinkedMap gone; gone.Put("z", 9); auto e = gone.Keys(); (void)e; }
  EXPECT_EQ(walk->NextLong(), 1);
  EXPECT_EQ(walk->NextLong(), 3);
  EXPECT_EQ(walk->NextLong(), 0);
}

TEST(StringLongLinkedMap, SortReordersByKey) {
  StringLongLinkedMap m;
  // The value is the character code of the key, so a lookup after sorting shows that values moved
  // with their keys.
  for (const char* k : {"d", "b", "a", "c"}) m.Put(k, k[0]);
  m.Sort([](const std::string& a, const std::string& b) { return a > b; });
  EXPECT_EQ(Order(m), (std::vector<std::string>{"d", "c", "b", "a"}));
  EXPECT_EQ(m.Get("a"), 'a');
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Capacity(), 101u);
}

// Random operations against a model: order list, buckets and count must agree throughout.
TEST(StringLongLinkedMap, MatchesAModelUnderRandomOperations) {
  StringLongLinkedMap m;
  // The limit is half of the 300 possible keys, so the run meets present keys, absent keys and a
  // full map.
  m.SetMax(150);
  std::vector<std::pair<std::string, int64_t>> model;
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  // A linear search is enough for the model, whose vector order stands for the map's order list.
  auto find = [&](const std::string& k) {
    return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == k; });
  };
  for (int step = 0; step < 20000; ++step) {
    std::string key = "k" + std::to_string(rng() % 300);
    int64_t value = rng();
    switch (rng() % 6) {
      case 0:
      case 1: {
        auto it = find(key);
        if (it != model.end()) {
          it->second = value;
        } else {
          // Only a new key can evict. Put appends, so the victim is the front entry.
          if (model.size() >= 150) model.erase(model.begin());
          model.emplace_back(key, value);
        }
        m.Put(key, value);
        break;
      }
      case 2: {
        auto it = find(key);
        // Moving a present key frees its own slot, so nothing is evicted; otherwise a full model
        // loses its back entry, the end opposite to the insertion.
        if (it != model.end()) model.erase(it);
        else if (model.size() >= 150) model.pop_back();
        model.insert(model.begin(), {key, value});
        m.PutFirst(key, value);
        break;
      }
      case 3: {
        auto it = find(key);
        // As for PutFirst, but the new entry goes to the back and the victim is at the front.
        if (it != model.end()) model.erase(it);
        else if (model.size() >= 150) model.erase(model.begin());
        model.emplace_back(key, value);
        m.PutLast(key, value);
        break;
      }
      case 4: {
        auto it = find(key);
        // The expected value is read before the erase, which invalidates the iterator.
        int64_t want = it == model.end() ? 0 : it->second;
        if (it != model.end()) model.erase(it);
        ASSERT_EQ(m.Remove(key), want);
        break;
      }
      default: {
        auto it = find(key);
        ASSERT_EQ(m.Get(key), it == model.end() ? 0 : it->second);
      }
    }
    // Checking the size after each step catches a wrong eviction close to where it happened.
    ASSERT_EQ(m.Size(), static_cast<int>(model.size()));
  }
  std::vector<std::string> keys;
  for (const auto& e : model) keys.push_back(e.first);
  // The order is compared once at the end, where an earlier misplacement that was not undone still
  // shows.
  EXPECT_EQ(m.KeyArray(), keys);
}

}  // namespace
}  // namespace tools::util
