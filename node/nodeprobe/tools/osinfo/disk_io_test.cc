/*
 * Runs the disk statistics parser on a temporary host tree with a manual clock, so that intervals
 * are exact and the rates can be compared with hand-computed values. The fixture class keeps the
 * cache between calls, which lets a test take one sample, advance the clock, rewrite the files and
 * call again. Sector sizes come from a fixed test directory outside the temporary host tree. The
 * two helper functions for sector size and uptime are also tested directly.
 */
#include "node/nodeprobe/tools/osinfo/disk_io.h"

#include <gtest/gtest.h>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using testing::ManualClock;
using testing::RecordingLog;
using testing::TempTree;

constexpr int64_t kSecond = 1'000'000'000;

NodeDiskPerf Disk(const std::string& device_id, const std::string& mount) {
  NodeDiskPerf d;
  d.DeviceID = device_id;
  d.MountPoint = mount;
  return d;
}

class DiskIoTest : public ::testing::Test {
 protected:
  // Puts sample `n` of the fixture statistics and the matching uptime under the host prefix.
  void Sample(int n, const std::string& uptime) {
    tree_.Write("host/proc/diskstats", ReadFixture("disk/diskstats." + std::to_string(n)));
    tree_.Write("host/proc/uptime", uptime);
  }
  base::Result<std::vector<NodeDiskPerf>> Call() {
    return ParseNativeDiskIO(disks_, options_, clock_.clock(), cache_, log_);
  }
  // A fixture that cannot be opened reads as empty text instead of failing here.
  static std::string ReadFixture(const std::string& rel) {
    std::ifstream in(TempTree::TestdataPath(rel));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempTree tree_;
  DiskIoOptions options_{tree_.Path("host"), TempTree::TestdataPath("sys/block")};
  // Device 8:0 is listed twice with others in between, to show that disks of one device are
  // brought together. 0:52 and 8:1 are expected to find no usable statistics line.
  std::vector<NodeDiskPerf> disks_ = {Disk("0:52", "/nfs"),    Disk("8:0", "/"),
                                      Disk("253:10", "/data"), Disk("8:0", "/var/lib"),
                                      Disk("254:0", "/boot"),  Disk("8:1", "/short")};
  ManualClock clock_{1'700'000'000 * kSecond};
  RateCache cache_;
  RecordingLog log_;
};

TEST_F(DiskIoTest, SecondSampleGivesRatesWorkedOutByHand) {
  Sample(1, "100.00 900.00\n");
  base::Result<std::vector<NodeDiskPerf>> first = Call();
  ASSERT_TRUE(first.ok());
  // Disks with a statistics line wait for a second sample; the others come back unchanged.
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].DeviceID, "0:52");
  EXPECT_EQ((*first)[1].DeviceID, "8:1");

  // The clock and the uptime must advance together: one second here matches 100.00 to 101.00 in
  // the file, which is 100 hundredths.
  clock_.Advance(std::chrono::seconds(1));
  Sample(2, "101.00 901.00\n");
  base::Result<std::vector<NodeDiskPerf>> second = Call();
  ASSERT_TRUE(second.ok());
  // Must stop the test on a mismatch, since the loops below index results 0 to 5.
  ASSERT_EQ(second->size(), 6u);
  std::vector<std::string> order;
  for (const NodeDiskPerf& d : *second) order.push_back(d.DeviceID + " " + d.MountPoint);
  // Disks with rates follow the order of the statistics lines, and within a device the order
  // given. The two unmatched disks come last, in request order.
  EXPECT_EQ(order, (std::vector<std::string>{"8:0 /", "8:0 /var/lib", "253:10 /data", "254:0 /boot",
                                             "0:52 /nfs", "8:1 /short"}));

  struct Want {
    double read_iops, read_bps, write_iops, write_bps;
    float io_percent, queue_length;
  };
  // sda: 4096-byte sectors; 500 reads, 800 sectors read, 200 writes, 100 sectors written,
  // 250 ms busy and 1500 weighted ms over one second and 100 hundredths of uptime.
  const Want sda = {500, 800.0 * 4096, 200, 100.0 * 4096, 25, 1.5};
  // dm-10 takes the size of dm-1, the first entry in name order that prefixes its name.
  const Want dm10 = {1, 8.0 * 4096, 0, 0, 0, 0};
  // vda has no hw_sector_size: 512 bytes per sector.
  const Want vda = {20, 200.0 * 512, 5, 60.0 * 512, 5, 0.1f};
  // Lines up with the first four results; sda appears twice because both of its mounts get the
  // same rates.
  const Want* wants[] = {&sda, &sda, &dm10, &vda};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE((*second)[i].MountPoint);
    const NodeDiskPerf& d = (*second)[i];
    EXPECT_DOUBLE_EQ(d.ReadIops, wants[i]->read_iops);
    EXPECT_DOUBLE_EQ(d.ReadBps, wants[i]->read_bps);
    EXPECT_DOUBLE_EQ(d.WriteIops, wants[i]->write_iops);
    EXPECT_DOUBLE_EQ(d.WriteBps, wants[i]->write_bps);
    EXPECT_FLOAT_EQ(d.IOPercent, wants[i]->io_percent);
    EXPECT_FLOAT_EQ(d.QueueLength, wants[i]->queue_length);
  }
  // The unmatched disks keep the zero rates they were passed in with.
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ((*second)[i].ReadIops, 0);
    EXPECT_EQ((*second)[i].IOPercent, 0);
  }
  // The logged byte totals are 8100 and 8000 sectors of 4096 bytes, 33,177,600 and 32,768,000,
  // which is the 100-sector difference expected above.
  EXPECT_TRUE(
      log_.Has("WriteBps",
               "diskIORaw.WriteIoByteCount=3.31776e+07, diskIORaw2.WriteIoByteCount=3.2768e+07, "
               "diskIORaw.Timestamp=1.700000001e+18, diskIORaw2.Timestamp=1.7e+18"));
}

TEST_F(DiskIoTest, TwoSecondIntervalAndUptimeDifference) {
  tree_.Write("host/proc/uptime", "350735.47 1.00\n");
  tree_.Write("host/proc/diskstats", "8 0 sda 1000 0 0 0 0 0 0 0 0 0 0 0\n");
  disks_ = {Disk("8:0", "/")};
  ASSERT_TRUE(Call().ok());
  clock_.Advance(std::chrono::seconds(2));
  tree_.Write("host/proc/uptime", "350737.47 1.00\n");
  // Against the first sample this adds 500 reads (column 3), 500 busy ms (column 12) and 3000
  // weighted ms (column 13).
  tree_.Write("host/proc/diskstats", "8 0 sda 1500 0 0 0 0 0 0 0 0 500 3000 0\n");
  base::Result<std::vector<NodeDiskPerf>> got = Call();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  // Over two seconds, 500 reads give 250 per second and 500 of 2000 ms give 25 percent. The uptime
  // grew by 200 hundredths, so the queue length is 3000 / 200 * 100 / 1000 = 1.5.
  EXPECT_DOUBLE_EQ((*got)[0].ReadIops, 250);
  EXPECT_FLOAT_EQ((*got)[0].IOPercent, 25);
  EXPECT_FLOAT_EQ((*got)[0].QueueLength, 1.5);
}

TEST_F(DiskIoTest, MissingStatisticsFileFailsAndKeepsTheCache) {
  Sample(1, "100.00 900.00\n");
  ASSERT_TRUE(Call().ok());
  // Must be joined exactly as the parser joins it, since the path is the cache key.
  const std::string key = options_.host_prefix + "/proc/diskstats";
  std::shared_ptr<const DiskSample> before = cache_.LoadCache<DiskSample>(key);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->count("sda"), 1u);
  // The cache holds bytes, not sectors: 20000 sectors of 4096 bytes. The uptime of 100.00 is
  // stored as 10000.
  EXPECT_EQ(before->at("sda").ReadIoByteCount, 20000 * 4096);
  EXPECT_EQ(before->at("sda").Guestjiff, 10000);

  std::filesystem::remove(tree_.Path("host/proc/diskstats"));
  base::Result<std::vector<NodeDiskPerf>> got = Call();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("diskstats"), std::string::npos);
  // Compares pointers, so even an equal sample saved anew would fail the test.
  EXPECT_EQ(cache_.LoadCache<DiskSample>(key), before);
}

TEST_F(DiskIoTest, UnreadableUptimeGivesZeroJiffies) {
  Sample(1, "");
  // Removing the file makes the open fail; the empty file written by Sample would also give 0, but
  // by way of a successful read.
  std::filesystem::remove(tree_.Path("host/proc/uptime"));
  ASSERT_TRUE(Call().ok());
  EXPECT_EQ(
      cache_.LoadCache<DiskSample>(options_.host_prefix + "/proc/diskstats")->at("sda").Guestjiff,
      0);
}

TEST(DiskSectorSizeBytes, FirstPrefixEntryInNameOrderOr512) {
  const std::string block = TempTree::TestdataPath("sys/block");
  EXPECT_EQ(DiskSectorSizeBytes(block, "sda1"), 4096);
  EXPECT_EQ(DiskSectorSizeBytes(block, "dm-10"), 4096);
  EXPECT_EQ(DiskSectorSizeBytes(block, "vda"), 512);
  EXPECT_EQ(DiskSectorSizeBytes(block, "nvme0n1"), 512);
  // A directory that cannot be listed gives the default as well, not an error.
  EXPECT_EQ(DiskSectorSizeBytes("/nonexistent/block", "sda"), 512);
}

TEST(GetCpuGuestJiff, WholeHundredthsOfTheFirstField) {
  TempTree tree;
  RecordingLog log;
  struct Case {
    const char* text;
    int64_t want;
  };
  // The first case is 350735 * 100 + 47. Without a fraction 12 gives 1200, and parts that are no
  // numbers count as 0.
  const Case cases[] = {{"350735.47 1234.5\n", 35073547}, {"", 0}, {"12 3\n", 1200}, {"x.y\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tree.Write("proc/uptime", c.text);
    base::Result<int64_t> got = GetCpuGuestJiff(tree.root(), log);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  // A missing file is an error, unlike the empty one above, which gives 0.
  EXPECT_FALSE(GetCpuGuestJiff(tree.Path("missing"), log).ok());
}

}  // namespace
}  // namespace nodeprobe::osinfo
