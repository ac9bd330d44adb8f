/*
 * Drives the target cache against a temporary host tree with the real statistics reader and the
 * real start-time lookup; the runtime's answer and the clock are the parts that are faked. A test
 * changes the tree or the answer between reads, then compares the result and the number of times
 * the runtime was asked. That count shows whether a request was served from the cached entry or
 * through a fresh look-up.
 */
#include "node/nodeprobe/pkg/containerd/stats_targets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "node/nodeprobe/pkg/proc/process_start.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::containerd {
namespace {

namespace fs = std::filesystem;

// A host tree of one version 1 container in cgroup /kubepods/pod1/abc whose task is PID 42,
// read by the real reader and checked against the tree's own proc/<pid>/stat files.
class Host {
 public:
  Host() {
    fs::copy(fs::path(QX_SOURCE_DIR) / "node/nodeprobe/pkg/cgroup/testdata/v1", root_,
             fs::copy_options::recursive);
    StartTask(42, 1000);
  }
  const std::string& root() const { return root_; }

  // Also serves to replace a task: the stat file is overwritten, so calling it again for a PID
  // gives that PID a new start time. The start time is the 22nd field of the stat line, which is
  // why the filler values before it must keep their number.
  void StartTask(int64_t pid, uint64_t start) const {
    const std::string dir = root_ + "/proc/" + std::to_string(pid);
    fs::create_directories(dir + "/net");
    // The network file is cloned from PID 42, which works even after EndTask(42), because that
    // removes just the stat file.
    if (!fs::exists(dir + "/net/dev")) fs::copy_file(root_ + "/proc/42/net/dev", dir + "/net/dev");
    std::ofstream(dir + "/stat") << pid << " (sleep) S 1 1 1 0 -1 4 1 0 0 0 5 6 0 0 20 0 1 0 "
                                 << start << " 1234 56\n";
  }
  void EndTask(int64_t pid) const { fs::remove(root_ + "/proc/" + std::to_string(pid) + "/stat"); }
  // The container's cgroup directories moved (or copied) to another path, with another memory
  // usage.
  void MoveCgroup(const std::string& from, const std::string& to, int64_t usage,
                  bool keep_old = false) const {
    for (const char* c : {"cpu", "memory", "blkio"}) {
      const std::string base = root_ + "/sys/fs/cgroup/" + c;
      // Rename and copy need the new pod's directory to exist, but not the container's own
      // directory below it.
      fs::create_directories(fs::path(base + to).parent_path());
      if (keep_old) {
        fs::copy(base + from, base + to, fs::copy_options::recursive);
      } else {
        fs::rename(base + from, base + to);
      }
    }
    // Written after the move, so with keep_old the old directory still shows the old usage and a
    // read of the wrong cgroup can be told by its number.
    std::ofstream(root_ + "/sys/fs/cgroup/memory" + to + "/memory.usage_in_bytes") << usage << "\n";
  }

 private:
  tests::support::TempDir dir_;
  // Must stay declared after dir_, because members are initialised in declaration order and this
  // one takes its value from it.
  const std::string root_ = dir_.path();
};

// The callbacks hold `this`, so a Fixture must stay where it was built. `asks` is atomic because
// look-ups may run on several threads at once; `now` is plain and is changed only while no other
// thread runs.
struct Fixture {
  Host host;
  std::atomic<int> asks = 0;
  int64_t now = 5000;
  base::Result<StatsTarget> answer = StatsTarget{"/kubepods/pod1/abc", 42, 1000};
  StatsTargets targets{[this](const std::string&) {
                         ++asks;
                         return answer;
                       },
                       [this](int64_t pid) { return proc::ProcessStartTime(host.root(), pid); },
                       [this] { return now; }, 600};

  // Leaves the cgroups path and PID of `ref` unset, since StatsTargets fills them in before it
  // calls the reader.
  base::Result<std::string> Read() {
    cgroup::ContainerRef ref;
    ref.id = "abc";
    ref.name = "main";
    return targets.Read(ref, [this](const cgroup::ContainerRef& r) -> base::Result<std::string> {
      auto stat = cgroup::ReadContainerStats({host.root(), false, "legacy"}, r);
      if (!stat.ok()) return stat.error();
      return model::ToJson(*stat);
    });
  }
  // Gives -1 for a failed read, which no expected usage equals, so a failure shows up as a
  // mismatch.
  int64_t Usage() {
    auto json = Read();
    if (!json.ok()) return -1;
    return nlohmann::json::parse(*json)["memory_stats"]["usage"].get<int64_t>();
  }
};

TEST(StatsTargets, ALiveTaskIsReadFromFilesOnlyAndAnswersAsAFreshLookUp) {
  Fixture f;
  auto first = f.Read();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*f.Read(), *first);
  EXPECT_EQ(f.asks, 1);
  EXPECT_EQ(f.targets.size(), 1u);
}

TEST(StatsTargets, AStaleEntryIsAskedForAgainWithinTheSameRequest) {
  struct Case {
    const char* what;
    void (*change)(const Host&);
  } cases[] = {
      // Deleted and created again under the same id, in another cgroup, with a new task.
      {"recreated elsewhere, old cgroup gone",
       [](const Host& h) {
         h.EndTask(42);
         h.MoveCgroup("/kubepods/pod1/abc", "/kubepods/pod2/abc", 777);
         h.StartTask(43, 2000);
       }},
      // The old directories still exist: only the task's start time tells the runs apart.
      {"recreated elsewhere, old cgroup left behind",
       [](const Host& h) {
         h.MoveCgroup("/kubepods/pod1/abc", "/kubepods/pod2/abc", 777, true);
         h.EndTask(42);
         h.StartTask(43, 2000);
       }},
      {"PID reused by the new task",
       [](const Host& h) {
         h.MoveCgroup("/kubepods/pod1/abc", "/kubepods/pod2/abc", 777);
         h.StartTask(43, 2000);
         // A process does live under the cached PID again, but it started at 1500 and not at 1000,
         // so the PID alone would not reveal the change.
         h.StartTask(42, 1500);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_EQ(f.Usage(), 4198400);
    c.change(f.host);
    // The runtime's answer changes only after the first read has cached the old target. The next
    // read therefore has to discard that entry by itself: one look-up from before plus one now
    // makes two.
    f.answer = StatsTarget{"/kubepods/pod2/abc", 43, 2000};
    EXPECT_EQ(f.Usage(), 777);
    EXPECT_EQ(f.asks, 2);
    EXPECT_EQ(f.Usage(), 777);
    EXPECT_EQ(f.asks, 2) << "the fresh target is kept";
  }
}

TEST(StatsTargets, AFailedReadThroughTheEntryIsRetriedOnceThenAnswered) {
  Fixture f;
  ASSERT_TRUE(f.Read().ok());
  // Task 42 stays alive, so it is the read that fails and not the start-time check. The fresh
  // look-up returns the same target, the second read fails as well, and its error is the answer;
  // nothing is stored after a failed read.
  fs::remove(f.host.root() + "/sys/fs/cgroup/memory/kubepods/pod1/abc/memory.failcnt");
  auto failed = f.Read();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Text().find("memory.failcnt"), std::string::npos);
  EXPECT_EQ(f.asks, 2) << "one fresh look-up within the request, no more";
  EXPECT_EQ(f.targets.size(), 0u);
}

TEST(StatsTargets, RuntimeErrorsAndTargetsWithoutALiveTaskAreNotKept) {
  Fixture f;
  f.answer = base::Error("container abc not found");
  EXPECT_EQ(f.Read().error().Text(), "container abc not found");
  f.answer = StatsTarget{"/kubepods/pod1/abc", 0, std::nullopt};  // no task: no network file
  EXPECT_FALSE(f.Read().ok());
  EXPECT_EQ(f.targets.size(), 0u);
  // One look-up per request: a failure is not remembered, so the next request asks again.
  EXPECT_EQ(f.asks, 2);
}

TEST(StatsTargets, ConcurrentRequestsShareOneEntry) {
  Fixture f;
  // This read fills the entry before the threads start. Without it several threads could miss
  // together and each ask, and the count of 1 after their 200 reads would not hold.
  const std::string expected = *f.Read();
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto r = f.Read();
        if (!r.ok() || *r != expected) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(f.asks, 1);
}

TEST(StatsTargets, IdleEntriesAreDropped) {
  Fixture f;
  ASSERT_TRUE(f.Read().ok());
  // The clock goes from 5000 to 5599, too early for a second sweep, and the read renews the
  // entry's last use to 5599.
  f.now += 599;
  ASSERT_TRUE(f.Read().ok());
  EXPECT_EQ(f.asks, 1);
  // At 6199 the entry has been idle for exactly 600 seconds, which is enough to go. size() does
  // not sweep, so it still counts the entry until the next read does.
  f.now += 600;
  EXPECT_EQ(f.targets.size(), 1u);
  ASSERT_TRUE(f.Read().ok());
  EXPECT_EQ(f.asks, 2) << "swept before the look-up";
}

}  // namespace
}  // namespace nodeprobe::containerd
