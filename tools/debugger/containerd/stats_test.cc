/*
 * Checks how a cgroups path becomes a directory, and how a whole record is read from a fake host
 * tree. The fixture writes small proc and cgroup files into a temporary directory, which is passed
 * as the prefix, so the real host's files play no part. Tests call Tree first and then read, or
 * remove a part of it to provoke an error.
 */
#include "tools/debugger/containerd/stats.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/tempdir/temp_dir.h"

namespace diagtool::containerd {
namespace {

// The fourth path contains "burstable" but not "slice", so it comes back as it is, before the
// class is considered. The last has "slice" but two pieces, one short of the three needed, and
// gives the empty text twice.
TEST(ContainerdCgroupPath, DirectoriesOfTheCgroupsPath) {
  struct Case {
    const char* path;
    const char* real;
    const char* ex;
  } cases[] = {
      {"kubepods-burstable-pod1234.slice:cri-containerd:abcd",
       "kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod1234.slice/cri-containerd-abcd.scope",
       "kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod1234.slice"},
      {"kubepods-besteffort-pod9.slice:cri-containerd:ff",
       "kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod9.slice/cri-containerd-ff.scope",
       "kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod9.slice"},
      {"kubepods-pod7.slice:cri-containerd:ee",
       "kubepods.slice/kubepods-pod7.slice/cri-containerd-ee.scope", "kubepods.slice/kubepods-pod7.slice"},
      {"/kubepods/burstable/pod1/abc", "/kubepods/burstable/pod1/abc", "/kubepods/burstable/pod1/abc"},
      {"kubepods.slice:only", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parseRealPath(c.path), c.real);
    EXPECT_EQ(parseRealPathEx(c.path), c.ex);
  }
}

class ContainerdStatsTest : public ::testing::Test {
 protected:
  // A burstable pod whose container scope is absent: every file comes from the pod's slice.
  void Tree() {
    const std::string pod = "sys/fs/cgroup/%s/kubepods.slice/kubepods-burstable.slice/"
                            "kubepods-burstable-pod1.slice/";
    // Puts the controller's name in place of the "%s" in the pod's directory.
    auto at = [&](const char* ctl) {
      std::string p = pod;
      p.replace(p.find("%s"), 2, ctl);
      return p;
    };
    // SystemCPUUsage is expected to be 36, which is 1+2+...+8: the ninth and tenth columns of the
    // "cpu" line do not count.
    dir_.Write("proc/stat", "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8\n");
    dir_.Write("proc/meminfo", "MemTotal:       1000 kB\n");
    dir_.Write("proc/42/net/dev",
               "Inter-|\n face |\n    lo: 5 1 0 0 0 0 0 0 5 1 0 0 0 0 0 0\n"
               "  eth0: 100 2 0 0 0 0 0 0 200 3 0 0 0 0 0 0\n");
    dir_.Write(at("cpu") + "cpu.stat", "nr_periods 4\nnr_throttled 1\nthrottled_time 99\n");
    // The expected total usage of 42 is 30 user plus 12 system.
    dir_.Write(at("cpu") + "cpuacct.stat", "user 30\nsystem 12\n");
    dir_.Write(at("memory") + "memory.max_usage_in_bytes", "900\n");
    dir_.Write(at("memory") + "memory.usage_in_bytes", "800\n");
    dir_.Write(at("memory") + "memory.failcnt", "0\n");
    dir_.Write(at("memory") + "memory.stat", "rss 4096\ncache 10\n");
    // The "Total" line makes no entry: two come from here and one from the throttle file, giving
    // the expected three.
    dir_.Write(at("blkio") + "blkio.io_service_bytes_recursive",
               "8:0 Read 10\n8:0 Write 20\nTotal 30\n");
    dir_.Write(at("blkio") + "blkio.throttle.io_service_bytes", "8:0 Read 1\n");
    dir_.Write(at("blkio") + "blkio.io_serviced_recursive", "8:0 Read 2\n");
    dir_.Write(at("blkio") + "blkio.throttle.io_serviced", "");
  }

  tests::support::TempDir dir_;
  const std::string path_ = "kubepods-burstable-pod1.slice:cri-containerd:abc";
};

TEST_F(ContainerdStatsTest, ReadsThePodSliceWhenTheScopeIsMissing) {
  Tree();
  // The last argument, a memory limit of 0, selects the host's memory: 1000 kB times 1024 is the
  // 1024000 expected below.
  auto s = GetContainerStatsExRaw(dir_.path(), "abc", "app", path_, 0, 42, 0);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->CPUStats.SystemCPUUsage, 36);
  EXPECT_EQ(s->CPUStats.CPUUsage.TotalUsage, 42);
  EXPECT_EQ(s->CPUStats.OnlineCpus, 0);  // no cpuacct.shares: left at 0
  EXPECT_EQ(s->CPUStats.ThrottlingData.ThrottledTime, 99);
  EXPECT_EQ(s->MemoryStats.Limit, 1024000);
  EXPECT_EQ(s->MemoryStats.Usage, 800);
  EXPECT_EQ(s->MemoryStats.Stats.Rss, 4096);
  EXPECT_EQ(s->BlkioStats.IoServiceBytesRecursive.size(), 3u);  // both files appended
  EXPECT_EQ(s->BlkioStats.IoServicedRecursive.size(), 1u);
  EXPECT_EQ(s->Name, "app");
}

TEST_F(ContainerdStatsTest, MissingRequiredFileFailsNamingIt) {
  Tree();
  // The CPU files stay, so that step passes and the memory step is the first to fail.
  std::filesystem::remove_all(std::filesystem::path(dir_.path()) / "sys/fs/cgroup/memory");
  auto s = GetContainerStatsExRaw(dir_.path(), "abc", "app", path_, 0, 42, 0);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().Text().find("memory.max_usage_in_bytes"), std::string::npos);
}

}  // namespace
}  // namespace diagtool::containerd
