/*
 * Runs mixed operations on shared maps from several threads, then checks that keys are unique,
 * sizes agree and no addition is lost. Each test passes a body to RunThreads, which returns only
 * after every thread has joined, so the closing checks see maps at rest. Where operations are
 * random, the generator is seeded from the thread index: each thread draws the same sequence on
 * every run, while the interleaving between threads still varies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/hmap/int_int_linked_map.h"
#include "common/hmap/int_int_map.h"
#include "common/hmap/int_key_linked_map.h"
#include "common/hmap/int_key_map.h"
#include "common/hmap/string_key_linked_map.h"

namespace common::hmap {
namespace {

constexpr int kThreads = 8;
constexpr int kOpsPerThread = 20000;

template <typename Body>
void RunThreads(Body body) {
  std::vector<std::thread> threads;
  // Each thread runs its own copy of body, so the maps under test must be captured by reference to
  // be shared.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& th : threads) th.join();
}

// Writers, readers, enumerators, limit changes and sorts on one ordered map at once. Afterwards
// the order list, the buckets and the count must agree.
TEST(OrderedMapStress, ConcurrentMixedOperationsKeepTheMapConsistent) {
  StringKeyLinkedMap<std::shared_ptr<int>> m;
  RunThreads([&m](int t) {
    std::mt19937 rng(t * 7919 + 1);
    for (int i = 0; i < kOpsPerThread; ++i) {
      // Only 512 distinct keys serve 160000 operations, so threads keep meeting on the same
      // entries.
      const std::string key = "k" + std::to_string(rng() % 512);
      switch (rng() % 16) {
        case 0:
        case 1:
        case 2:
          m.Put(key, std::make_shared<int>(i));
          break;
        case 3:
          m.PutFirst(key, std::make_shared<int>(i));
          break;
        case 4:
          m.PutLast(key, std::make_shared<int>(i));
          break;
        case 5:
        case 6:
          m.Get(key);
          break;
        case 7:
          m.Remove(key);
          break;
        case 8:
          m.RemoveFirst();
          break;
        case 9:
          m.RemoveLast();
          break;
        case 10: {
          auto entries = m.Entries();
          // The cap bounds the walk, since other threads can keep adding or moving entries ahead
          // of it.
          for (int n = 0; n < 64 && entries.HasMoreElements(); ++n) {
            auto e = entries.NextElement();
            // A failed ASSERT returns from the lambda, ending this thread's work only; the others
            // run on.
            ASSERT_NE(e, nullptr);
            ASSERT_FALSE(e->GetKey().empty());
          }
          break;
        }
        case 11: {
          auto values = m.Values();
          for (int n = 0; n < 64 && values.HasMoreElements(); ++n) values.NextElement();
          break;
        }
        case 12:
          // About one draw in four removes the limit with 0; the rest choose 100 to 499, below the
          // 512 possible keys, so evictions do occur.
          m.SetMax(rng() % 4 == 0 ? 0 : 100 + rng() % 400);
          break;
        case 13:
          if (rng() % 64 == 0)
            m.Sort([](const std::string& a, const std::string& b) { return a < b; });
          break;
        case 14:
          // Together with the outer switch this clears about once in 4096 operations, which lets
          // the map refill in between.
          if (rng() % 256 == 0) m.Clear();
          break;
        case 15:
          if (rng() % 16 == 0) m.ToString();
          m.KeyArray();
          break;
      }
    }
  });
  std::set<std::string> seen;
  auto keys = m.Keys();
  while (keys.HasMoreElements()) {
    const std::string k = keys.NextString();
    EXPECT_TRUE(seen.insert(k).second) << "duplicate " << k;
    // The walk follows the order while this looks the key up, so a key still listed but no longer
    // findable fails here.
    EXPECT_TRUE(m.ContainsKey(k));
  }
  EXPECT_EQ(static_cast<int64_t>(seen.size()), m.Size());
  EXPECT_EQ(static_cast<int64_t>(m.KeyArray().size()), m.Size());
}

// Adds, LRU reads and evictions at once: every Add must count, and the ordered maps must end
// consistent.
TEST(OrderedMapStress, ConcurrentAddsAreNotLost) {
  IntIntLinkedMap counts;
  IntKeyLinkedMap<std::string> cache;
  cache.SetMax(64);
  RunThreads([&](int t) {
    for (int i = 0; i < kOpsPerThread; ++i) {
      // 31 and 300 share no factor, so any 300 consecutive values of i reach all 300 keys; with t
      // = 2, i = 10 gives 312 % 300 = 12.
      const int32_t key = (i * 31 + t) % 300;
      if (i % 2 == 0) {
        counts.Add(key, 1);
      } else {
        counts.AddFirst(key, 1);
      }
      cache.Put(key, "v");
      cache.GetLRU((key + 1) % 300);
    }
  });
  int64_t total = 0;
  auto values = counts.Values();
  while (values.HasMoreElements()) total += values.NextInt();
  // Each iteration adds exactly 1 and counts has no limit set here, so the sum must be 8 * 20000 =
  // 160000.
  EXPECT_EQ(total, int64_t{kThreads} * kOpsPerThread);
  EXPECT_EQ(counts.Size(), 300);
  EXPECT_LE(cache.Size(), 64);
  EXPECT_EQ(static_cast<int64_t>(cache.KeyArray().size()), cache.Size());
}

// Puts, removals and adds on unordered maps that start with one bucket, so that they grow while
// enumerators walk the arrays they started on.
TEST(UnorderedMapStress, ConcurrentGrowthRemovalAndEnumeration) {
  auto m = IntKeyMap<std::shared_ptr<int>>::NewIntKeyMap(1, 0.75f);
  ASSERT_NE(m, nullptr);
  IntIntMap counts(1, 0.75f);
  RunThreads([&](int t) {
    std::mt19937 rng(t * 104729 + 3);
    for (int i = 0; i < kOpsPerThread; ++i) {
      const int32_t key = static_cast<int32_t>(rng() % 4096) - 2048;
      // The mask folds -2048..2047 onto 0..1023, so -1 becomes 1023 and -2048 becomes 0.
      counts.Add(key & 1023, 1);
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          m->Put(key, std::make_shared<int>(key));
          break;
        case 3:
          m->Remove(key);
          break;
        case 4: {
          auto v = m->Get(key);
          if (v != nullptr) {
            // Values are built from their own key, so a mismatch means the lookup returned another
            // key's value.
            ASSERT_EQ(*v, key);
          }
          break;
        }
        case 5: {
          auto entries = m->Entries();
          for (int n = 0; n < 64 && entries.HasMoreElements(); ++n) entries.NextElement();
          break;
        }
        case 6: {
          auto keys = counts.Keys();
          for (int n = 0; n < 64 && keys.HasMoreElements(); ++n) keys.NextInt();
          break;
        }
        case 7:
          if (rng() % 128 == 0) m->KeyArray();
          break;
      }
    }
  });
  std::set<int32_t> seen;
  auto keys = m->Keys();
  while (keys.HasMoreElements()) EXPECT_TRUE(seen.insert(keys.NextInt()).second);
  EXPECT_EQ(static_cast<int64_t>(seen.size()), m->Size());
  int64_t total = 0;
  for (int32_t v : counts.ValueArray()) total += v;
  // Nothing is removed from counts, so every iteration's single addition must still be in the sum.
  EXPECT_EQ(total, int64_t{kThreads} * kOpsPerThread);
}

}  // namespace
}  // namespace common::hmap
