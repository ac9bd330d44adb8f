/*
 * Checks the counters read from a fake container file tree built in a temporary directory. The
 * fixture writes a complete tree from one set of figures, and each test samples it through the
 * same call, either untouched or after replacing or deleting files. The expected values come from
 * those figures, so the tests follow the tree writer instead of repeating its numbers. The last
 * test skips the fixture and feeds single values to the cgroup reader.
 */
#include "node/agent/counter/container_stats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/podfs/pod_tree.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::counter {
namespace {

using tests::support::podfs::ContainerFigures;
using tests::support::podfs::WriteFile;

constexpr int32_t kPid = 12;

struct StatsTest : ::testing::Test {
  // Must stay declared before view, whose initialiser calls dir.path(); members are initialised in
  // declaration order.
  tests::support::TempDir dir;
  // The 12 here has to agree with kPid, because the per-process files inside the view are also
  // written and read under proc/12.
  std::string view = dir.path() + "/proc/12/root";
  ContainerFigures f;

  void SetUp() override { tests::support::podfs::WriteContainerView(view, kPid, f); }
  base::Result<ContainerStat> Sample() { return getContainerStats(view, "abc", "web", 3, kPid); }
};

TEST_F(StatsTest, ReadsEveryCounterOfTheContainerView) {
  base::Result<ContainerStat> r = Sample();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const ContainerStat& s = *r;
  EXPECT_EQ(s.ID, "abc");
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.RestartCount, 3);
  EXPECT_EQ(s.Cpu.SystemCPUUsage, f.host_ticks) << "only the first eight numbers count";
  EXPECT_EQ(s.Cpu.CpuUsage.UsageInUsermode, f.user);
  EXPECT_EQ(s.Cpu.CpuUsage.UsageInKernelmode, f.system);
  EXPECT_EQ(s.Cpu.CpuUsage.TotalUsage, f.user + f.system);
  EXPECT_EQ(s.Cpu.OnlineCpus, f.shares);
  EXPECT_EQ(s.Cpu.Throttling.Periods, f.nr_periods);
  EXPECT_EQ(s.Cpu.Throttling.ThrottledPeriods, f.nr_throttled);
  EXPECT_EQ(s.Cpu.Throttling.ThrottledTime, f.throttled_time);
  EXPECT_EQ(s.Memory.Usage, f.usage);
  EXPECT_EQ(s.Memory.MaxUsage, f.max_usage);
  EXPECT_EQ(s.Memory.FailCnt, f.failcnt);
  // The meminfo figure is in kB and the limit in bytes, hence the factor 1024.
  EXPECT_EQ(s.Memory.Limit, f.mem_total_kb * 1024);
  EXPECT_EQ(s.Memory.Stats.TotalRss, f.total_rss);
  EXPECT_EQ(s.Memory.Stats.TotalCache, f.total_cache);
  EXPECT_EQ(s.Memory.Stats.InactiveFile, f.inactive_file);
  EXPECT_EQ(s.Memory.Stats.TotalPgfault, f.total_pgfault);
  EXPECT_EQ(s.Memory.Stats.HierarchicalMemoryLimit, 1);
  EXPECT_EQ(s.Network.RxBytes, f.rx_bytes) << "lo is left out";
  EXPECT_EQ(s.Network.RxPackets, f.rx_packets);
  EXPECT_EQ(s.Network.RxErrors, f.rx_errors);
  EXPECT_EQ(s.Network.RxDropped, f.rx_dropped);
  EXPECT_EQ(s.Network.TxBytes, f.tx_bytes);
  EXPECT_EQ(s.Network.TxPackets, f.tx_packets);
  EXPECT_EQ(s.Network.TxErrors, f.tx_errors);
  EXPECT_EQ(s.Network.TxDropped, f.tx_dropped);
  // "8:0 Total" has three fields and is kept; the bare "Total" line is not.
  ASSERT_EQ(s.Blkio.IoServiceBytesRecursive.size(), 4u);
  EXPECT_EQ(s.Blkio.IoServiceBytesRecursive[0].Major, 8);
  EXPECT_EQ(s.Blkio.IoServiceBytesRecursive[0].Minor, 0);
  EXPECT_EQ(s.Blkio.IoServiceBytesRecursive[0].Op, "Read");
  EXPECT_EQ(s.Blkio.IoServiceBytesRecursive[0].Value, f.read_bytes);
  int64_t read = 0, write = 0;
  // Each callback gets the values of its own operation. The list also holds a "Total" entry, so
  // equal sums show that totals are added to neither side.
  sumIoServiceBytesRecursive(s, [&](int64_t v) { read += v; }, [&](int64_t v) { write += v; });
  EXPECT_EQ(read, f.read_bytes);
  EXPECT_EQ(write, f.write_bytes);
}

TEST_F(StatsTest, DeviceInBothBlkioFilesCountsTwice) {
  // Replaces one of the two operation-count files; the fixture's other one still supplies
  // f.read_ops. The second line has a device that cannot be split into major and minor.
  WriteFile(view, "sys/fs/cgroup/blkio/blkio.io_serviced_recursive", "8:0 Read 5\nbad Read 1\n");
  base::Result<ContainerStat> r = Sample();
  ASSERT_TRUE(r.ok());
  int64_t read = 0;
  sumIoServiceRecursive(*r, [&](int64_t v) { read += v; }, [](int64_t) {});
  // The malformed device still contributes its 1: only its device numbers fall back to 0, the
  // value is kept.
  EXPECT_EQ(read, 5 + 1 + f.read_ops);
  EXPECT_EQ(r->Blkio.IoServicedRecursive[1].Major, 0) << "a device without a colon";
}

TEST_F(StatsTest, OptionalFilesMayBeMissingOrPartial) {
  const std::string cg = view + "/sys/fs/cgroup/";
  // Holds one of the three throttling keys, so the keys left out must read as 0 while nr_periods
  // still reads 7.
  WriteFile(cg, "cpu,cpuacct/cpu.stat", "nr_periods 7\n");
  std::filesystem::remove_all(cg + "blkio");
  std::filesystem::remove(cg + "cpu,cpuacct/cpuacct.stat");
  // Two header lines and then only the loopback device. Its figures are all non-zero, so counting
  // it by mistake would give RxBytes 1 instead of 0.
  WriteFile(view, "proc/12/net/dev", "h1\nh2\n    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  base::Result<ContainerStat> r = Sample();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Cpu.Throttling.Periods, 7);
  EXPECT_EQ(r->Cpu.Throttling.ThrottledPeriods, 0);
  EXPECT_EQ(r->Cpu.CpuUsage.TotalUsage, 0);
  EXPECT_TRUE(r->Blkio.IoServiceBytesRecursive.empty());
  EXPECT_EQ(r->Network.RxBytes, 0);
  EXPECT_EQ(r->Network.TxPackets, 0);
}

// Each file is removed alone, so the error text must name exactly that path.
TEST_F(StatsTest, MissingRequiredFileFailsNamingIt) {
  const char* required[] = {
      "proc/stat",
      "sys/fs/cgroup/memory/memory.max_usage_in_bytes",
      "sys/fs/cgroup/memory/memory.usage_in_bytes",
      "sys/fs/cgroup/memory/memory.failcnt",
      "proc/meminfo",
      "sys/fs/cgroup/memory/memory.stat",
      "proc/12/net/dev",
  };
  for (const char* file : required) {
    SCOPED_TRACE(file);
    const std::string path = view + "/" + file;
    // The content is saved before removal and written back at the end of the round; without that,
    // the next round would fail on the earlier file instead of its own.
    const std::string kept = tests::support::Slurp(path);
    std::filesystem::remove(path);
    base::Result<ContainerStat> r = Sample();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "open " + path + ": no such file or directory");
    WriteFile(view, file, kept);
  }
}

// Text that is not a whole signed 64-bit number gives 0 and no error: trailing letters, a double
// sign and a value too large for int64_t are all treated this way.
TEST(StatsReaders, NumbersAndUnits) {
  struct Case {
    std::string text;
    int64_t want;
  } numbers[] = {{"42", 42}, {"-7", -7}, {"+5", 5}, {"", 0}, {"12x", 0},
                 {"99999999999999999999", 0}, {"+-1", 0}};
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.text);
    tests::support::TempDir dir;
    WriteFile(dir.path(), "sys/fs/cgroup/memory/f", c.text + "\n");
    // Starts at -1, which no case expects as a parsed value, so a callback that never ran can be
    // told from one that delivered 0.
    int64_t got = -1;
    ASSERT_TRUE(populateCgroupKeyValue(dir.path(), "memory", "f",
                                       [&](std::string_view, int64_t v) { got = v; })
                    .ok());
    // The empty text leaves a blank line in the file; the callback is not called for it and got
    // keeps its -1.
    EXPECT_EQ(got, c.text.empty() ? -1 : c.want);
  }
}

}  // namespace
}  // namespace agent::counter
