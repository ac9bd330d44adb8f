/*
 * Checks how mount-table lines become disk records, and how a statfs call that never returns is
 * kept from holding up the rest. The mount tests write a table into a temporary host tree, create
 * directories for some of its mount points and compare which mounts are reported. Options, cache
 * and log belong to the fixture, so cached lines do not carry over between tests. The hang test
 * swaps in a call that waits on a condition variable, so the hang can be started and ended at
 * will.
 */
#include "node/nodeprobe/tools/osinfo/mounted_disks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLog;
using testing::TempTree;

TEST(DiskRecord, ComputesSpaceAndShares) {
  // The type stands at index 9 because the two optional fields, shared:1 and master:2, come before
  // the "-"; without them it would stand at 7.
  const MountLine f = {"22", "1", "8:1", "/", "/", "rw", "shared:1", "master:2",
                       "-",  "ext4", "/dev/sda1", "rw"};
  NodeDiskPerf d = DiskRecord(f, 9, FsStats{4096, 1000, 400, 350, 0, 0});
  EXPECT_EQ(d.Device, "/dev/sda1");
  EXPECT_EQ(d.DeviceID, "8:1");
  EXPECT_EQ(d.MountPoint, "/");
  EXPECT_EQ(d.FileSystem, "ext4");
  EXPECT_EQ(d.Type, "ext4");
  EXPECT_EQ(d.Major, 8);
  EXPECT_EQ(d.Minor, 1);
  EXPECT_EQ(d.Capacity, 4'096'000);
  EXPECT_EQ(d.Free, 1'638'400);
  EXPECT_EQ(d.Available, 1'433'600);
  EXPECT_EQ(d.UsedSpace, 2'457'600);
  // The base of the shares is used plus available blocks, (1000 - 400) + 350 = 950, not the total
  // of 1000. The 50 blocks that are free but not available drop out, which leaves about 36.8
  // percent available and 63.2 used.
  EXPECT_FLOAT_EQ(d.AvailablePercent, static_cast<float>(350.0 * 100 / 950));
  EXPECT_FLOAT_EQ(d.FreePercent, static_cast<float>(400.0 * 100 / 950));
  EXPECT_FLOAT_EQ(d.UsedPercent, static_cast<float>(100 - 350.0 * 100 / 950));
  EXPECT_EQ(d.Blksize, 4096);
  // No inodes: the share is not a number until it is cleaned.
  EXPECT_EQ(d.InodeTotal, 0);
  EXPECT_TRUE(std::isnan(d.InodeUsedPercent));
  RecordingLog log;
  SanitizeNodeDiskPerf(d, true, log);
  EXPECT_EQ(d.InodeUsedPercent, 0);
  EXPECT_TRUE(log.Has("SF32", "InodeUsedPercent=NaN\n"));
  EXPECT_FLOAT_EQ(d.FreePercent, static_cast<float>(400.0 * 100 / 950));

  d.ReadBps = INFINITY;
  d.QueueLength = -INFINITY;
  SanitizeNodeDiskPerf(d, false, log);
  EXPECT_EQ(d.ReadBps, 0);
  EXPECT_EQ(d.QueueLength, 0);
}

class MountedDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"host/data", "host/mnt/nfs", "host/my dir"}) {
      std::filesystem::create_directories(tree_.Path(dir));
    }
    WriteTable(kTable);
    options_.host_prefix = tree_.Path("host");
  }
  void WriteTable(const std::string& text) { tree_.Write("host/proc/1/mountinfo", text); }
  std::vector<std::string> MountPoints() {
    auto disks = ReadMountedDisks(options_, cache_, statfs_, log_);
    EXPECT_TRUE(disks.ok()) << disks.error().Text();
    std::vector<std::string> out;
    if (disks.ok()) {
      for (const NodeDiskPerf& d : *disks) out.push_back(d.MountPoint + " " + d.Type);
    }
    return out;
  }

  // Mount 24 has 23 as its parent and the same mount point, so it is stacked and only the tmpfs of
  // 23 is reported. Mount 26 has no directory in the tree, mount 28 lacks the "-" before the type,
  // and the last line has no fields.
  static constexpr const char* kTable =
      "22 1 8:1 / / rw,relatime shared:1 master:2 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /data rw - tmpfs tmpfs rw\n"
      "24 23 0:6 / /data rw - xfs /dev/sdb rw\n"
      "25 22 0:40 / /mnt/nfs rw shared:7 - nfs4 server:/export rw\n"
      "26 22 0:41 / /missing rw - ext4 /dev/sdc rw\n"
      "27 22 0:42 / /my\\040dir rw - ext4 /dev/sdd rw\n"
      "28 22 0:43 / /data rw no-separator\n"
      "\n";

  TempTree tree_;
  DiskUsageOptions options_;
  MountLineCache cache_;
  BoundedStatfs statfs_;
  RecordingLog log_;
};

TEST_F(MountedDisksTest, ReportsEachMountOnceWithItsTypeAndLeavesOutFailures) {
  // The mount point is reported with its \040 escape, while statfs has to reach the directory
  // named with a real space, or mount 27 would be absent here.
  EXPECT_EQ(MountPoints(), (std::vector<std::string>{"/ ext4", "/data tmpfs", "/mnt/nfs nfs4",
                                                     "/my\\040dir ext4"}));
  EXPECT_FALSE(log_.lines().empty());
  options_.collect_nfs = false;
  options_.debug = true;
  EXPECT_EQ(MountPoints(),
            (std::vector<std::string>{"/ ext4", "/data tmpfs", "/my\\040dir ext4"}));
  EXPECT_TRUE(log_.Has("NfsDisk", "filesystem=nfs4\n"));
}

TEST_F(MountedDisksTest, CachedMountLinesAreNeverRefreshed) {
  options_.use_cached_mounts = true;
  EXPECT_EQ(MountPoints().size(), 4u);
  WriteTable("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(MountPoints().size(), 4u);
  options_.use_cached_mounts = false;
  EXPECT_EQ(MountPoints().size(), 1u);
  options_.use_cached_mounts = true;
  // The uncached read in between returned one mount but left the cached four as they were.
  EXPECT_EQ(MountPoints().size(), 4u);
}

TEST_F(MountedDisksTest, MissingMountTableFails) {
  std::filesystem::remove(tree_.Path("host/proc/1/mountinfo"));
  auto disks = ReadMountedDisks(options_, cache_, statfs_, log_);
  ASSERT_FALSE(disks.ok());
  EXPECT_NE(disks.error().Text().find("no such file or directory"), std::string::npos)
      << disks.error().Text();
}

// A call that hangs on one path until released, like statfs on a lost network mount.
struct HangingFs {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int calls = 0;
};

TEST(BoundedStatfs, AHungPathTimesOutAndCostsOneWaitingCall) {
  // The callable holds its own reference, so a call that is still waiting keeps this state alive.
  auto fs = std::make_shared<HangingFs>();
  BoundedStatfs statfs([fs](const std::string& path) -> base::Result<FsStats> {
    std::unique_lock lock(fs->mu);
    if (path == "/hung") {
      ++fs->calls;
      // Waiting gives up the mutex, so the calls for the other paths can run meanwhile.
      fs->cv.wait(lock, [&] { return fs->released; });
    }
    return FsStats{4096, 10, 5, 5, 1, 1};
  });
  std::vector<StatfsOutcome> first = statfs.Run({"/a", "/hung", "/b"}, 50ms);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].kind, StatfsOutcome::Kind::kOk);
  EXPECT_EQ(first[1].kind, StatfsOutcome::Kind::kTimedOut);
  EXPECT_EQ(first[2].kind, StatfsOutcome::Kind::kOk);

  // While the first call still hangs, the path is not asked again.
  const auto start = std::chrono::steady_clock::now();
  std::vector<StatfsOutcome> second = statfs.Run({"/hung", "/a"}, 5s);
  // Far below the 5 s limit, so a path known to hang is answered at once instead of being waited
  // for again.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(second[0].kind, StatfsOutcome::Kind::kTimedOut);
  EXPECT_EQ(second[1].kind, StatfsOutcome::Kind::kOk);
  {
    std::lock_guard lock(fs->mu);
    EXPECT_EQ(fs->calls, 1);
    fs->released = true;
  }
  fs->cv.notify_all();
  // Once the hung call has returned, the path is asked again.
  for (int i = 0; i < 200; ++i) {
    // The released call needs a moment to finish, so the test polls up to 200 times with 5 ms
    // pauses, about a second in all.
    std::vector<StatfsOutcome> again = statfs.Run({"/hung"}, 5s);
    if (again[0].kind == StatfsOutcome::Kind::kOk) return;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "the path stayed marked as hung";
}

TEST(BoundedStatfs, ReportsTheCallsError) {
  BoundedStatfs statfs;
  std::vector<StatfsOutcome> out = statfs.Run({"/nonexistent/path/x", "/"}, 5s);
  EXPECT_EQ(out[0].kind, StatfsOutcome::Kind::kFailed);
  EXPECT_EQ(out[0].error.Text(), "statfs /nonexistent/path/x: No such file or directory");
  EXPECT_EQ(out[1].kind, StatfsOutcome::Kind::kOk);
  EXPECT_GT(out[1].stats.blocks, 0u);
}

}  // namespace
}  // namespace nodeprobe::osinfo
