/*
 * Checks the cgroup and host readers against small file trees written under a temporary directory,
 * which is passed as the host prefix in place of "/". Most tests write the exact text a kernel
 * file would hold, call one reader and compare the parsed figures, so each odd line in the input
 * stands for one parsing rule. Path parsing needs no files and runs from a table. The last test
 * consults the machine it runs on, so it compares two results with each other and not with a fixed
 * mode.
 */
#include "node/nodeprobe/pkg/cgroup/reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "node/nodeprobe/pkg/cgroup/host.h"
#include "node/nodeprobe/pkg/cgroup/line_file.h"
#include "node/nodeprobe/pkg/cgroup/mode.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::cgroup {
namespace {

namespace fs = std::filesystem;

class TempRoot : public ::testing::Test {
 protected:
  // Creates the missing parent directories first, since opening an output stream does not. The
  // unnamed stream is destroyed at the end of its statement, so the text is flushed and the file
  // closed before a reader opens the returned path. A second call for the same path replaces the
  // content.
  std::string Write(const std::string& rel, const std::string& text) {
    const fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  tests::support::TempDir dir_;
  // Initialized from dir_, so it has to stay declared after it.
  const std::string root_ = dir_.path();
};

// The first form expands "slice:runtime:id" into nested slices ending in "runtime-id.scope"; two
// pieces, or a bare ".slice" name, give an empty text. The second form keeps the whole name as the
// last directory under a service: containerd.service for cri-containerd, otherwise one named after
// the first piece. A plain cgroupfs path passes through both unchanged.
TEST(ParseRealPath, CgroupfsAndSystemdForms) {
  struct Case {
    const char* in;
    const char* real;
    const char* ex;
  } cases[] = {
      {"kubepods-besteffort-pod1.slice:crio:abc",
       "kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod1.slice/crio-abc.scope",
       "system.slice/kubepods-besteffort-pod1.slice.service/"
       "kubepods-besteffort-pod1.slice:crio:abc"},
      {"kubepods-pod1.slice:cri-containerd:abc",
       "kubepods.slice/kubepods-pod1.slice/cri-containerd-abc.scope",
       "system.slice/containerd.service/kubepods-pod1.slice:cri-containerd:abc"},
      {"kubepods-burstable-pod42.slice:cri-containerd:abc",
       "kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod42.slice/"
       "cri-containerd-abc.scope",
       "system.slice/containerd.service/kubepods-burstable-pod42.slice:cri-containerd:abc"},
      {"a.slice:b", "", "system.slice/a.slice.service/a.slice:b"},
      {"a.slice", "", "a.slice"},
      {"/kubepods/pod1/abc", "/kubepods/pod1/abc", "/kubepods/pod1/abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseRealPath({}, c.in), c.real);
    EXPECT_EQ(ParseRealPathEx(c.in), c.ex);
  }
}

TEST_F(TempRoot, KeyValueLinesAndNumbers) {
  // Three fields make the first line skipped, and the blank line yields nothing. A lone number
  // arrives with an empty key, "+3" parses as 3, and both "x" and a number too big for 64 bits
  // become 0 while their keys are still reported.
  Write("sys/fs/cgroup/memory/g/memory.stat",
        "rss 5 extra\nrss x\ncache 7\n\n9\n+3\nbig 99999999999999999999\n");
  std::vector<std::pair<std::string, int64_t>> got;
  ASSERT_TRUE(PopulateCgroupKeyValue(
                  {root_}, "memory", "g", "memory.stat",
                  [&](std::string_view k, int64_t v) { got.emplace_back(std::string(k), v); })
                  .ok());
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"rss", 0}, {"cache", 7}, {"", 9}, {"", 3}, {"big", 0}};
  EXPECT_EQ(got, want);
}

TEST_F(TempRoot, FallsBackToTheRuntimeServiceDirectory) {
  // Only the service directory holds the file, so the value 4 can be reached only after the
  // expanded slice path has failed to open.
  Write(
      "sys/fs/cgroup/cpu/system.slice/containerd.service/kubepods-pod1.slice:cri-containerd:abc/"
      "cpu.stat",
      "nr_periods 4\n");
  int64_t periods = 0;
  ASSERT_TRUE(PopulateCgroupKeyValue({root_}, "cpu", "kubepods-pod1.slice:cri-containerd:abc",
                                     "cpu.stat", [&](std::string_view, int64_t v) { periods = v; })
                  .ok());
  EXPECT_EQ(periods, 4);
}

TEST_F(TempRoot, OverLongLineEndsTheReadingQuietly) {
  // The longest line that still fits has kMaxLine - 1 characters. In f1 it is delivered and
  // reading goes on, giving 3 lines; in f2 one more character stops the reading there, so "y 2" is
  // not seen, the count is 1 and the status is still ok.
  const std::string fits(LineFile::kMaxLine - 1, 'a');
  Write("f1", "x 1\n" + fits + "\ny 2\n");
  Write("f2", "x 1\n" + fits + "a\ny 2\n");
  for (const auto& [file, lines] : {std::pair{"f1", 3}, std::pair{"f2", 1}}) {
    SCOPED_TRACE(file);
    int n = 0;
    ASSERT_TRUE(IterateLineFields(root_ + "/" + file, [&](const Fields&) { ++n; }).ok());
    EXPECT_EQ(n, lines);
  }
  EXPECT_EQ(IterateLineFields(root_ + "/none", [](const Fields&) {}).error().Text(),
            "open " + root_ + "/none: no such file or directory");
}

TEST_F(TempRoot, HostFigures) {
  // Usage is the sum of the first eight figures of the "cpu" line, 1+2+...+8 = 36; the ninth and
  // tenth are left out. Online processors are the lines with a digit after "cpu": cpu0 twice, cpu1
  // and cpu11 give 4, while "cpu" and "cpux" do not count.
  Write("proc/stat",
        "cpu0 9 9 9 9 9 9 9 9\ncpu 1 2 3 4 5 6 7 8 9 10\ncpu0 1\ncpu1 1\ncpu11 1\ncpux 1\n");
  Write("proc/meminfo", "MemFree: 1 kB\nMemTotal: 2048 kB\n");
  // The only interface is the loopback with nonzero columns, so sums of 0 show that its traffic is
  // left out.
  Write("proc/7/net/dev", "h1\nh2 |\n    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  auto cpu = ReadSystemCPUUsage({root_});
  ASSERT_TRUE(cpu.ok());
  EXPECT_EQ(cpu->usage, 36);
  EXPECT_EQ(cpu->online_cpus, 4);
  auto mem = ReadMemTotal({root_});
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(*mem, 2048 * 1024);
  auto net = ReadContainerNetworkStats({root_}, 7);
  ASSERT_TRUE(net.status.ok());
  EXPECT_EQ(net.stats.RxBytes + net.stats.TxBytes + net.stats.RxPackets + net.stats.TxDropped, 0);
  // A stat file without a "cpu" line is not an error: usage stays 0. A process without a net/dev
  // file, by contrast, fails below.
  Write("proc/stat", "intr 1\n");
  EXPECT_EQ(ReadSystemCPUUsage({root_})->usage, 0);
  EXPECT_FALSE(ReadContainerNetworkStats({root_}, 8).status.ok());
}

TEST_F(TempRoot, DetectsTheModeFromMountinfo) {
  const std::string unified = root_ + "/unified";
  // The file system type mounted at /sys/fs/cgroup decides: cgroup2 is unified, and tmpfs is
  // hybrid or legacy depending on whether the unified directory exists. Optional fields such as
  // "shared:9" before the "-" shift the later columns, so the type cannot be taken from a fixed
  // position. Mounts below that directory and short lines decide nothing.
  struct Case {
    const char* name;
    std::string mountinfo;
    bool unified_exists;
    const char* mode;
  } cases[] = {
      {"cgroup2", "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n", false, "unified"},
      {"cgroup2 with an optional field",
       "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw\n", false, "unified"},
      {"tmpfs without unified", "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw\n", false,
       "legacy"},
      {"tmpfs with unified", "32 23 0:29 / /sys/fs/cgroup rw,relatime shared:4 - tmpfs tmpfs rw\n",
       true, "hybrid"},
      {"later line wins",
       "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n32 23 0:29 / /sys/fs/cgroup rw - "
       "tmpfs tmpfs rw\n",
       true, "hybrid"},
      {"no deciding line",
       "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\nshort line\n", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory survives from one case to the next, so it is cleared before each.
    fs::remove_all(unified);
    if (c.unified_exists) fs::create_directory(unified);
    EXPECT_EQ(GetMode(Write("mountinfo", c.mountinfo), unified), c.mode);
  }
  EXPECT_EQ(GetMode(root_ + "/missing", unified), "");
}

TEST(ResolveCgroupMode, ConfiguredWinsElseDetectedIsStored) {
  int stores = 0;
  EXPECT_EQ(ResolveCgroupMode("legacy", [&](const std::string&) { ++stores; }), "legacy");
  EXPECT_EQ(stores, 0);
  // A starting value that is not a mode tells a callback that stored an empty mode from one that
  // never ran.
  std::string stored = "unset";
  const std::string mode = ResolveCgroupMode("", [&](const std::string& m) { stored = m; });
  EXPECT_EQ(stored, mode);
  EXPECT_EQ(mode, GetMode());
}

}  // namespace
}  // namespace nodeprobe::cgroup
