/*
 * Checks mount listing, disk rates and uptime parsing against files in a temporary tree. A
 * FixtureHost serves those files together with a statfs table and a clock that moves only when
 * told to. Rates need two GetDisk calls on the same host, because the first leaves its counters in
 * the host's cache for the second to subtract. Between the calls a test moves the clock and
 * rewrites the counters. The last test runs on the real machine and can check only bounds.
 */
#include "node/agent/osinfo/disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "node/agent/osinfo/disk_io.h"
#include "node/agent/osinfo/fixture_test.h"

namespace agent::osinfo {
namespace {

using testing::FixtureHost;

// bfree and bavail differ on purpose: 1000 - 400 gives 600 used blocks, while only 300 are free to
// ordinary users, so a mix-up of the two shows in the figures.
constexpr StatFs kData{.bsize = 4096, .blocks = 1000, .bfree = 400, .bavail = 300, .files = 100,
                       .ffree = 75};

// Five of the ten lines survive: /, /mnt/a b, /gone, /tank and /other. The tmpfs and overlay
// lines, the second btrfs line for the same device and mount point, the line with nothing after
// its separator and the nested zfs dataset are dropped.
TEST(Disk, MountinfoFieldsAfterTheSeparator) {
  FixtureHost f;
  f.statfs["/"] = kData;
  f.statfs["/mnt/a b"] = StatFs{.bsize = 4096, .blocks = 10, .bfree = 10, .bavail = 10};  // btrfs: no inodes
  // The number of optional fields before the lone "-" varies from none to three here, so the file
  // system and source can't be found by a fixed column. \040 is the octal escape for a space in a
  // mount point.
  f.Write("proc/self/mountinfo",
          "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "23 22 0:5 / /dev rw - tmpfs tmpfs rw\n"
          "24 22 0:30 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
          "25 22 8:2 / /mnt/a\\040b rw shared:2 master:1 propagate_from:1 - btrfs /dev/sdb rw\n"
          "26 25 8:2 /sub /mnt/a\\040b rw - btrfs /dev/sdb rw\n"
          "27 22 8:3 / /gone rw - ext4 /dev/sdc rw\n"
          "28 22 8:4 / /nfs ro shared:5 -\n"
          // A zfs dataset under a recorded zfs parent is the parent's pool again.
          "40 22 0:50 / /tank rw - zfs tank rw\n"
          "41 40 0:51 / /tank/a rw - zfs tank/a rw\n"
          "42 22 0:52 / /other rw - zfs pool/b rw\n");
  auto mounts = ReadMounts(*f.host);
  ASSERT_TRUE(mounts.ok());
  ASSERT_EQ(mounts->size(), 5u);
  EXPECT_EQ((*mounts)[3].MountPoint, "/tank");
  EXPECT_EQ((*mounts)[4].MountPoint, "/other");
  const DiskPerf& root = (*mounts)[0];
  EXPECT_EQ(root.DeviceID, "/dev/sda1");
  EXPECT_EQ(root.MajorMinor, "8:1");
  EXPECT_EQ(root.MountOption, "rw,relatime");
  EXPECT_EQ(root.TotalSpace, 4096u * 1000);
  EXPECT_EQ(root.UsedSpace, 4096u * 600);
  // Free space comes from bavail, so used plus free is 900 blocks and falls 100 short of the
  // total.
  EXPECT_EQ(root.FreeSpace, 4096u * 300);
  EXPECT_FLOAT_EQ(root.FreePercent, 33.333332f);  // 300 of the 900 usable blocks
  EXPECT_FLOAT_EQ(root.UsedPercent, 66.666664f);
  EXPECT_EQ(root.InodeUsed, 25);
  EXPECT_FLOAT_EQ(root.InodeUsedPercent, 25);
  EXPECT_EQ(root.Blksize, 4096);

  const DiskPerf& btrfs = (*mounts)[1];
  EXPECT_EQ(btrfs.MountPoint, "/mnt/a b");
  EXPECT_EQ(btrfs.FileSystem, "btrfs");
  // The statfs entry leaves files at 0, so the inode share must come out as 0 without dividing by
  // that total.
  EXPECT_EQ(btrfs.InodeTotal, 0);
  EXPECT_EQ(btrfs.InodeUsedPercent, 0);
  EXPECT_FLOAT_EQ(btrfs.FreePercent, 100);

  // statfs fails: zeros, no division by zero.
  const DiskPerf& gone = (*mounts)[2];
  // The path has no entry in f.statfs. The mount is still listed, with its device and mount point
  // taken from mountinfo alone.
  EXPECT_EQ(gone.MountPoint, "/gone");
  EXPECT_EQ(gone.DeviceID, "/dev/sdc");
  EXPECT_EQ(gone.TotalSpace, 0u);
  EXPECT_EQ(gone.FreePercent, 0);
  EXPECT_EQ(gone.UsedPercent, 0);
}

TEST(Disk, ThirtyMountsAtMostAndSourceLinksFollowed) {
  FixtureHost f;
  std::string info;
  // Each line gets its own device number, mount point and source, so none can be dropped as a
  // duplicate and only the cap shortens the list.
  for (int i = 0; i < 31; ++i) {
    info += std::to_string(100 + i) + " 1 8:" + std::to_string(i) + " / /m" + std::to_string(i) +
            " rw - xfs /dev/disk/by-uuid/u" + std::to_string(i) + " rw\n";
  }
  f.Write("proc/self/mountinfo", info);
  f.Write("dev/sdz", "");
  std::filesystem::create_directories(f.dir.path() + "/dev/disk/by-uuid");
  // The target is relative to the link's own directory, so it leads to dev/sdz inside the fixture
  // tree and not to a device of the real machine.
  ASSERT_EQ(symlink("../../sdz", (f.dir.path() + "/dev/disk/by-uuid/u0").c_str()), 0);
  auto mounts = ReadMounts(*f.host);
  ASSERT_TRUE(mounts.ok());
  ASSERT_EQ(mounts->size(), kMaxDisks);
  // The device is the text stored in the link, not a resolved path. u1 has no link, so the next
  // mount keeps its mountinfo source.
  EXPECT_EQ((*mounts)[0].DeviceID, "../../sdz");
  EXPECT_EQ((*mounts)[1].DeviceID, "/dev/disk/by-uuid/u1");

  // A tree without mountinfo must give an error, not an empty list.
  FixtureHost none;
  EXPECT_FALSE(ReadMounts(*none.host).ok());
}

// Builds three rows with identical counters. The read count and sectors are used again for writes,
// so read and write rates must come out equal; the last two columns are the busy and the weighted
// milliseconds.
std::string Diskstats(int64_t reads, int64_t read_sectors, int64_t io_ms, int64_t weighted) {
  auto line = [&](const std::string& mm, const std::string& name) {
    return mm + " " + name + " " + std::to_string(reads) + " 0 " + std::to_string(read_sectors) +
           " 0 " + std::to_string(reads) + " 0 " + std::to_string(read_sectors) + " 0 0 " +
           std::to_string(io_ms) + " " + std::to_string(weighted) + "\n";
  };
  return line("   8       0", "sda") + line("   8       1", "sda1") + line(" 259 0", "nvme0n1");
}

TEST(Disk, RatesFromDiskstatsInKernelSectors) {
  FixtureHost f;
  f.statfs["/"] = kData;
  // The disk has 4 KiB sectors; diskstats still counts 512-byte units.
  f.Write("sys/block/nvme0n1/queue/hw_sector_size", "4096\n");
  // Device 9:9 is in no diskstats row, so /data can match only through the name nvme0n1. /lost
  // matches neither by number nor by name.
  f.Write("proc/self/mountinfo",
          "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
          "30 22 9:9 / /data rw - xfs /dev/nvme0n1 rw\n"
          "31 22 7:7 / /lost rw - xfs /dev/loop7 rw\n");
  f.Write("proc/uptime", "1000.00 5.00\n");
  f.Write("proc/diskstats", Diskstats(100, 1000, 0, 0));
  // First reading: the matched mounts have no previous reading; the unmatched one follows.
  std::vector<DiskPerf> first = GetDisk(*f.host);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].MountPoint, "/lost");
  EXPECT_EQ(f.sleeps, 0);

  // Clock and uptime must move by the same two seconds: the queue length is taken over uptime, the
  // other rates over the clock.
  f.Advance(2000);
  f.Write("proc/uptime", "1002.00 5.00\n");
  f.Write("proc/diskstats", Diskstats(300, 9000, 1000, 400));
  std::vector<DiskPerf> second = GetDisk(*f.host);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].MountPoint, "/");  // by major:minor
  EXPECT_EQ(second[1].MountPoint, "/data");  // by "/dev/" and the name
  EXPECT_EQ(second[2].MountPoint, "/lost");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // 300 - 100 operations over 2 seconds.
    EXPECT_DOUBLE_EQ(second[i].ReadIops, 100);
    EXPECT_DOUBLE_EQ(second[i].WriteIops, 100);
    EXPECT_DOUBLE_EQ(second[i].ReadBps, 8000.0 * 512 / 2);
    EXPECT_DOUBLE_EQ(second[i].WriteBps, 8000.0 * 512 / 2);
    // 1000 busy milliseconds out of 2000.
    EXPECT_FLOAT_EQ(second[i].IOPercent, 50);
    // 400 weighted ms over 200 hundredths of a second, × 100 / 1000.
    EXPECT_FLOAT_EQ(second[i].QueueLength, 0.2f);
  }
  EXPECT_EQ(second[2].ReadIops, 0);
}

TEST(Disk, GetDiskReadsOnceMoreAfterASecond) {
  FixtureHost f;
  f.Write("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  // No statistics: the mounts come back without rates after one retry.
  std::vector<DiskPerf> d = GetDisk(*f.host);
  // The fixture's sleep only counts calls, so the retry costs no real time.
  EXPECT_EQ(f.sleeps, 1);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].ReadBps, 0);
}

// Counters at the ends of the 64-bit range: products and differences wrap, never overflow.
TEST(Disk, CountersAtTheLimitsWrap) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  FixtureHost f;
  f.statfs["/"] = kData;
  f.Write("proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  // The seconds don't fit in 64 bits and stop at 2^63 - 1. Times 100 that wraps to -100, and the
  // 99 hundredths bring it to -1.
  f.Write("proc/uptime", "99999999999999999999.99 1\n");
  EXPECT_EQ(GetCpuGuestJiff(*f.host), -1);  // the largest count times 100, plus 99
  f.Write("proc/diskstats", Diskstats(kMin, kMax, kMin, 0));
  (void)GetDisk(*f.host);
  f.Advance(2000);
  // Sectors stay at kMax, so their difference is 0, while operations and busy time jump from one
  // end of the range to the other.
  f.Write("proc/diskstats", Diskstats(kMax, kMax, kMax, 0));
  std::vector<DiskPerf> d = GetDisk(*f.host);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_DOUBLE_EQ(d[0].ReadIops, -0.5);  // kMax - kMin is -1
  EXPECT_DOUBLE_EQ(d[0].ReadBps, 0);
  // A wrapped difference of -1 ms over 2000 ms, in percent.
  EXPECT_FLOAT_EQ(d[0].IOPercent, -0.05f);
}

// A missing file reads as 0. Otherwise the first figure loses its decimal point, 12345.67 becoming
// 1234567, and the second figure is ignored.
TEST(Disk, UptimeInHundredths) {
  FixtureHost f;
  EXPECT_EQ(GetCpuGuestJiff(*f.host), 0);
  f.Write("proc/uptime", "12345.67 9.1\n");
  EXPECT_EQ(GetCpuGuestJiff(*f.host), 1234567);
}

// Needs a Linux machine with readable /proc files. The values differ between machines, so only
// relations that hold for any mount are checked.
TEST(Disk, ThisMachine) {
  Host host(SystemHostEnv());
  auto mounts = ReadMounts(host);
  ASSERT_TRUE(mounts.ok());
  for (const DiskPerf& d : *mounts) {
    SCOPED_TRACE(d.MountPoint);
    EXPECT_TRUE(IsReportedFileSystem(d.FileSystem));
    EXPECT_GE(d.TotalSpace, d.UsedSpace);
    EXPECT_GE(d.FreePercent, 0);
    EXPECT_LE(d.FreePercent, 100);
  }
  EXPECT_TRUE(ParseNativeDiskIO(host, *mounts).ok());
}

}  // namespace
}  // namespace agent::osinfo
