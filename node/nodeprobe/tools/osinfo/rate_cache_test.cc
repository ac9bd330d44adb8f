/*
 * Checks that a loaded sample survives its replacement, that a wrong type reads as null, and that
 * parallel saves and loads on one key never expose a half-written value.
 */
#include "node/nodeprobe/tools/osinfo/rate_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nodeprobe::osinfo {
namespace {

TEST(RateCache, LoadedSampleOutlivesItsReplacement) {
  RateCache cache;
  EXPECT_EQ(cache.LoadCache<int>("k"), nullptr);
  cache.SaveCache<int>("k", std::make_shared<const int>(1));
  std::shared_ptr<const int> first = cache.LoadCache<int>("k");
  cache.SaveCache<int>("k", std::make_shared<const int>(2));
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*cache.LoadCache<int>("k"), 2);
  EXPECT_EQ(cache.LoadCache<std::string>("k"), nullptr);  // another type under the key
}

// Each vector holds 16 copies of its writer's number, so unequal elements would reveal a mix of
// two samples. A load cannot be null, because the same thread has just saved.
TEST(RateCache, ConcurrentCallersSeeWholeSamples) {
  RateCache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        cache.SaveCache<std::vector<int>>("k", std::make_shared<const std::vector<int>>(16, t));
        std::shared_ptr<const std::vector<int>> v = cache.LoadCache<std::vector<int>>("k");
        ASSERT_NE(v, nullptr);
        for (int x : *v) ASSERT_EQ(x, v->front());
      }
    });
  }
  for (std::thread& th : threads) th.join();
}

}  // namespace
}  // namespace nodeprobe::osinfo
