/*
 * Checks LinkedMap and LinkedSet with keys whose identity and hash are chosen separately, so that
 * collisions, equal but distinct key objects and foreign key types can be set up at will. The
 * helpers build such keys and reduce results to their ids, which lets the tests compare order as
 * plain integers. The tests cover put modes, limits, sorting under live enumerators and recovery
 * after a throwing key.
 */
#include "common/hmap/linked_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/hmap/linked_set.h"
#include "common/util/error.h"

namespace common::hmap {
namespace {

// A key with a chosen hash, equal to keys of the same id; a key of another type is misuse.
class TestKey : public LinkedKey {
 public:
  TestKey(int id, uint64_t hash) : id_(id), hash_(hash) {}
  bool Equals(const LinkedKey* other) const override {
    if (other == nullptr) return false;
    // The cast yields null for a foreign key type, which is reported as misuse instead of as "not
    // equal".
    const auto* same = dynamic_cast<const TestKey*>(other);
    if (same == nullptr) throw util::Exception("not a TestKey");
    return same->id_ == id_;
  }
  uint64_t Hash() const override { return hash_; }
  std::string ToString() const override { return "K" + std::to_string(id_); }
  int id() const { return id_; }

 private:
  int id_;
  uint64_t hash_;
};

class OtherKey : public LinkedKey {
 public:
  bool Equals(const LinkedKey*) const override { return false; }
  uint64_t Hash() const override { return 1; }
};

// A hash of 0 means "use id * 7", so Key(1) hashes to 7 and Key(4) to 28. Lookups with a
// hand-built TestKey must give that same hash, or they may search the wrong bucket.
std::shared_ptr<const LinkedKey> Key(int id, uint64_t hash = 0) {
  return std::make_shared<TestKey>(id, hash == 0 ? static_cast<uint64_t>(id) * 7 : hash);
}

// The unchecked cast requires a non-null key that really is a TestKey.
int IdOf(const std::shared_ptr<const LinkedKey>& k) { return static_cast<const TestKey&>(*k).id(); }

std::vector<int> Ids(const LinkedMap<std::string>& m) {
  std::vector<int> ids;
  for (const auto& k : m.KeyArray()) ids.push_back(IdOf(k));
  return ids;
}

TEST(LinkedMap, EqualButDistinctKeysShareOneEntry) {
  LinkedMap<std::string> m;
  auto first = Key(1);
  EXPECT_EQ(m.Put(first, "a"), "");
  // A different object with the same id and hash replaces the value but not the stored key.
  EXPECT_EQ(m.Put(Key(1), "b"), "a");
  EXPECT_EQ(m.Size(), 1);
  EXPECT_EQ(m.Get(TestKey(1, 7)), "b");
  EXPECT_EQ(m.GetFirstKey(), first);  // the map keeps the key object of the first put
}

TEST(LinkedMap, EqualHashesOfUnequalKeysGiveTwoEntries) {
  LinkedMap<std::string> m;
  // Both keys fall in bucket 500 % 101 = 96, so only Equals separates them.
  m.Put(Key(1, 500), "a");
  m.Put(Key(2, 500), "b");
  EXPECT_EQ(m.Size(), 2);
  EXPECT_EQ(m.Get(TestKey(1, 500)), "a");
  EXPECT_EQ(m.Get(TestKey(2, 500)), "b");
  // Removing one key of the shared chain must leave the other reachable.
  EXPECT_EQ(m.Remove(TestKey(1, 500)), "a");
  EXPECT_EQ(m.Get(TestKey(2, 500)), "b");
  EXPECT_FALSE(m.ContainsKey(TestKey(1, 500)));
}

TEST(LinkedMap, PutModesLimitAndEmptyMap) {
  LinkedMap<std::string> m;
  EXPECT_EQ(m.RemoveFirst(), "");
  EXPECT_EQ(m.RemoveLast(), "");
  EXPECT_EQ(m.GetFirstKey(), nullptr);
  EXPECT_EQ(m.GetLastKey(), nullptr);
  EXPECT_EQ(m.GetFirstValue(), "");
  EXPECT_EQ(m.BucketCount(), 101u);
  m.SetMax(2);
  m.Put(Key(1), "a");
  m.Put(Key(2), "b");
  // A new key at the front of a full map evicts the last one, 2.
  m.PutFirst(Key(3), "c");
  EXPECT_EQ(Ids(m), (std::vector<int>{3, 1}));
  // Key 3 is already present, so it moves to the end and nothing is evicted.
  m.PutLast(Key(3), "c2");
  EXPECT_EQ(Ids(m), (std::vector<int>{1, 3}));
  // A new key at the end evicts the first one, 1.
  m.Put(Key(4), "d");
  EXPECT_EQ(Ids(m), (std::vector<int>{3, 4}));
  EXPECT_EQ(m.RemoveLast(), "d");
  EXPECT_EQ(m.GetLastValue(), "c2");
}

TEST(LinkedMap, EnumeratorsTextFormAndSort) {
  LinkedMap<std::string> m;
  m.Put(Key(3), "c");
  m.Put(Key(1), "a");
  m.Put(Key(2), "b");
  EXPECT_EQ(m.ToString(), "{K3=c, K1=a, K2=b}");
  auto keys = m.Keys();
  auto values = m.Values();
  auto entries = m.Entries();
  EXPECT_EQ(IdOf(keys.NextElement()), 3);
  EXPECT_EQ(values.NextElement(), "c");
  auto e = entries.NextElement();
  EXPECT_EQ(e->ToString(), "K3=c");
  EXPECT_EQ(e->HashCode(), 21u);
  // Each enumerator has handed out K3 and now stands on the old entry of K1 when the sort replaces
  // the entries.
  m.Sort([](const LinkedKey& a, const LinkedKey& b) {
    return static_cast<const TestKey&>(a).id() < static_cast<const TestKey&>(b).id();
  });
  EXPECT_EQ(Ids(m), (std::vector<int>{1, 2, 3}));
  // The enumerators stood on detached entries: each hands that one out and ends.
  EXPECT_EQ(IdOf(keys.NextElement()), 1);
  EXPECT_FALSE(keys.HasMoreElements());
  EXPECT_EQ(keys.NextElement(), nullptr);
  EXPECT_EQ(values.NextElement(), "a");
  EXPECT_EQ(values.NextElement(), "");
  EXPECT_EQ(entries.NextElement()->GetValue(), "a");
  EXPECT_EQ(entries.NextElement(), nullptr);
}

TEST(LinkedMap, KeyMisuseRaisesAndLeavesTheMapUsable) {
  LinkedMap<std::string> m;
  m.Put(Key(1, 1), "a");
  EXPECT_THROW(m.Put(nullptr, "x"), util::Exception);
  // OtherKey hashes into the bucket of Key(1, 1), whose Equals refuses a foreign type.
  EXPECT_THROW(m.Get(OtherKey()), util::Exception);
  // This put succeeds only if the throwing lookup released the map's lock; the size of 2 then
  // shows that the null key added nothing.
  EXPECT_EQ(m.Put(Key(2), "b"), "");
  EXPECT_EQ(m.Size(), 2);
  auto e = m.Entries().NextElement();
  LinkedMap<std::string> n;
  n.Put(Key(1), "z");
  // The two keys have hashes 1 and 7 but the same id; entry equality asks only the keys' Equals.
  EXPECT_TRUE(e->Equals(*n.Entries().NextElement()));
}

TEST(LinkedSet, HoldsKeysInOrderWithLimit) {
  LinkedSet s = LinkedSet::NewLinkedSet();
  s.SetMax(100000);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.BucketCount(), 101u);
  EXPECT_EQ(s.GetFirst(), nullptr);
  EXPECT_EQ(s.RemoveFirst(), nullptr);
  EXPECT_FALSE(s.Put(Key(1)));
  EXPECT_FALSE(s.Put(Key(2)));
  EXPECT_TRUE(s.Put(Key(1)));
  EXPECT_FALSE(s.PutFirst(Key(3)));
  EXPECT_EQ(s.ToString(), "{K3, K1, K2}");
  EXPECT_TRUE(s.PutLast(Key(3)));
  EXPECT_EQ(IdOf(s.GetLast()), 3);
  // Lowering the limit below the current size of 3 removes nothing by itself. The next new key
  // does: K4 pushes out both K1 and K2 to bring the set down to two.
  s.SetMax(2);
  s.Put(Key(4));
  EXPECT_EQ(s.ToString(), "{K3, K4}");
  EXPECT_TRUE(s.Contains(TestKey(4, 28)));
  EXPECT_TRUE(s.Remove(TestKey(4, 28)));
  EXPECT_FALSE(s.Remove(TestKey(4, 28)));
  EXPECT_EQ(IdOf(s.RemoveLast()), 3);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_THROW(s.Put(nullptr), util::Exception);
}

TEST(LinkedSet, SortAndEnumerate) {
  LinkedSet s;
  s.Put(Key(2));
  s.Put(Key(3));
  s.Put(Key(1));
  s.Sort([](const LinkedKey& a, const LinkedKey& b) {
    return static_cast<const TestKey&>(a).id() < static_cast<const TestKey&>(b).id();
  });
  // Taken after the sort, so the walk sees the new order in full.
  auto keys = s.Keys();
  std::vector<int> ids;
  while (keys.HasMoreElements()) ids.push_back(IdOf(keys.NextElement()));
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(keys.NextElement(), nullptr);
  EXPECT_EQ(s.KeyArray().size(), 3u);
}

}  // namespace
}  // namespace common::hmap
