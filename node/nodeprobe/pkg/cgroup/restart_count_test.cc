/*
 * Tests the id parsing and the cache with a fake lister and a clock that the test sets, so no
 * cluster or real waiting is involved. Counting the lister's calls shows whether an answer came
 * from the map or from a refresh. The last test uses a second thread to hold a refresh open while
 * a cached id is read.
 */
#include "node/nodeprobe/pkg/cgroup/restart_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nodeprobe::cgroup {
namespace {

TEST(StatusContainerId, DropsTheSchemeOnly) {
  struct Case {
    const char* status_id;
    const char* want;
  } cases[] = {
      {"containerd://abc", "abc"},
      {"docker://abc", "abc"},
      {"abc", "abc"},
      {"cri-o://abc//x", "abc"},
      {"//abc", "abc"},
      {"x://", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_id);
    EXPECT_EQ(StatusContainerId(c.status_id), c.want);
  }
}

platform::kube::Pod PodWith(const std::string& container_id, int32_t restarts,
                            const std::string& name) {
  platform::kube::Pod pod;
  platform::kube::ContainerStatus cs;
  cs.container_id = container_id;
  cs.restart_count = restarts;
  cs.name = name;
  pod.status.container_statuses.push_back(cs);
  return pod;
}

// A lister whose answer the test sets, counting its calls, over a clock the test moves.
struct Fixture {
  std::atomic<int> lists{0};
  int64_t now = 1000;
  base::Result<std::vector<platform::kube::Pod>> answer = std::vector<platform::kube::Pod>{};
  // Both callbacks hold the fixture's address, so a fixture must stay where it was built.
  RestartCountCache cache{[this]() -> base::Result<std::vector<platform::kube::Pod>> {
                            ++lists;
                            return answer;
                          },
                          [this] { return now; }};
};

TEST(RestartCountCache, RefreshesAfterAMinuteOrForUnknownIds) {
  Fixture f;
  f.answer = std::vector<platform::kube::Pod>{PodWith("containerd://abc", 3, "main")};
  // The steps share one cache and build on each other. At 1060 the age is 1060 - 1000 = 60, which
  // triggers the second listing; at 1061 the map is one second old, yet the unknown id still
  // forces a listing on each call.
  struct Step {
    int64_t at;
    const char* id;
    int lists_after;
    const char* error;
  } steps[] = {
      {1000, "abc", 1, nullptr},  // first call lists
      {1059, "abc", 1, nullptr},  // 59 s later: cached
      {1060, "abc", 2, nullptr},  // 60 s: listed again
      {1061, "zzz", 3, "container zzz not found"},
      {1061, "zzz", 4, "container zzz not found"},  // unknown ids list every time
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.at) + " " + s.id);
    f.now = s.at;
    auto r = f.cache.Get(s.id);
    EXPECT_EQ(f.lists.load(), s.lists_after);
    if (s.error) {
      EXPECT_EQ(r.error().Text(), s.error);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->restart_count, 3);
      EXPECT_EQ(r->name, "main");
    }
  }
}

TEST(RestartCountCache, AFailedRefreshHidesStaleEntries) {
  Fixture f;
  f.answer = std::vector<platform::kube::Pod>{PodWith("abc", 1, "main")};
  ASSERT_TRUE(f.cache.Get("abc").ok());
  f.answer = base::Error("connection refused");
  // 61 seconds make the entry old, so the failure is returned and not the earlier count of 1. The
  // clock then stands still, and the new count 4 arrives because the failed refresh did not renew
  // the map's time.
  f.now += 61;
  EXPECT_EQ(f.cache.Get("abc").error().Text(), "connection refused");
  f.answer = std::vector<platform::kube::Pod>{PodWith("abc", 4, "main")};
  EXPECT_EQ(f.cache.Get("abc")->restart_count, 4);
}

TEST(RestartCountCache, CachedAnswersDoNotWaitForARefresh) {
  std::atomic<bool> release{false};
  std::atomic<bool> listing{false};
  int64_t now = 1000;
  // Needs no atomic: the first listing ends before the second thread starts, and afterwards only
  // that thread touches it.
  bool first = true;
  RestartCountCache cache(
      [&]() -> base::Result<std::vector<platform::kube::Pod>> {
        // The first listing fills the map at once; the second announces itself and spins until
        // released.
        if (!first) {
          listing = true;
          while (!release) std::this_thread::yield();
        }
        first = false;
        return std::vector<platform::kube::Pod>{PodWith("abc", 1, "a"), PodWith("def", 2, "d")};
      },
      [&] { return now; });
  ASSERT_TRUE(cache.Get("abc").ok());
  // Declared after the cache and the flags, so it is joined before they are destroyed.
  std::jthread slow([&] { EXPECT_FALSE(cache.Get("unknown").ok()); });
  while (!listing) std::this_thread::yield();
  // Release comes only afterwards, so a cache that made this call wait would hang the test.
  EXPECT_EQ(cache.Get("def")->restart_count, 2) << "answered while the refresh is running";
  release = true;
}

}  // namespace
}  // namespace nodeprobe::cgroup
