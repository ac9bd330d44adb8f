/*
 * Exercises the step from a host's /proc tree to a process sample, and from two samples to CPU
 * shares. The sampling tests point host_prefix at the fixture host or at a temporary tree, set the
 * time with a ManualClock and capture log lines in a RecordingLog, so the expected values follow
 * from files and options. The comparison tests build their samples in memory through Rec and need
 * neither files nor a clock. The rest cover the status read with its comm pre-filter, the host's
 * total CPU ticks and the text form of a result.
 */
#include "node/nodeprobe/tools/osinfo/process_sample.h"

#include <gtest/gtest.h>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using testing::ManualClock;
using testing::RecordingLog;
using testing::TempTree;

// Unix seconds, while ManualClock takes nanoseconds. The product with kSecond is 1.7e18, which
// still fits an int64_t (limit about 9.22e18).
constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kSecond = 1'000'000'000;

// Only containerd is a PSS target, so the two processes found in the fixture take different memory
// paths: kubelet is measured from statm, containerd from its PSS. Tests change single options on
// the returned copy.
ProcessFactsOptions FixtureOptions() {
  ProcessFactsOptions o;
  o.host_prefix = TempTree::TestdataPath("host");
  o.targets = {"kubelet", "containerd", "etcd"};
  o.pss_enabled = true;
  o.pss_targets = {"containerd"};
  o.collect_io = true;
  return o;
}

// The expected values below rest on these figures: 100 clock ticks per second, pages of 4096
// bytes, and a memory size of exactly one million pages, so that one page is 0.0001 percent.
const SystemFacts kSystem{100, 4096, 4096LL * 1'000'000};

TEST(MeasureProcessPerformance, ReadsTheWatchedProcessesOfTheFixtureHost) {
  ManualClock clock(kNow * kSecond);
  RecordingLog log;
  std::shared_ptr<const ProcessSample> sample =
      MeasureProcessPerformance(FixtureOptions(), kSystem, clock.clock(), log);
  ASSERT_NE(sample, nullptr);
  std::vector<std::string> pids;
  for (const auto& [pid, rec] : *sample) pids.push_back(pid);
  // 101 has parent 2, 2 is never examined, 200/120/99/300 are not targets, abc is no number.
  EXPECT_EQ(pids, (std::vector<std::string>{"100", "150"}));

  const ProcessInfo& k = sample->at("100");
  EXPECT_EQ(k.Pid, 100);
  EXPECT_EQ(k.PPid, 1);
  EXPECT_EQ(k.Cmd1, "kubelet");
  // The trailing blank is part of the value: cmdline ends its arguments with NUL bytes, and the
  // last one shows up as a blank too.
  EXPECT_EQ(k.Cmd2, "/usr/bin/kubelet --v=2 ");
  EXPECT_EQ(k.User, "old");  // the later passwd line for uid 1000 wins
  EXPECT_EQ(k.State, "S (sleeping)");
  EXPECT_EQ(k.Vsz, 1234u * 1024);
  EXPECT_EQ(k.Thcount, 12);
  EXPECT_EQ(k.Cpu, 1050);
  EXPECT_EQ(k.ChildCpu, 10);
  EXPECT_EQ(k.Timestamp, kNow);
  // Boot time plus start offset: 1,700,000,000 - 31,000,000 seconds of uptime + 35,000 seconds
  // after boot = 1,669,035,000.
  EXPECT_EQ(k.CreateTime, kNow - 31'000'000 + 35'000);
  // Ticks of the whole host, not of this process. CompareProcessSamples later uses the growth of
  // this figure as its divisor.
  EXPECT_EQ(k.TotalCpuTime, 81'000);
  EXPECT_EQ(k.MemoryBytes, 300 * 4096);  // not a PSS target: resident pages of statm
  EXPECT_EQ(k.Rss, 300 * 4096);
  // A percentage, not a fraction: 300 of 1,000,000 pages is 0.0003, times 100 gives 0.03.
  EXPECT_FLOAT_EQ(k.MemoryPercent, 0.03f);
  EXPECT_EQ(k.SharedMemory, 100 * 4096);
  EXPECT_EQ(k.Rchar, 111);
  EXPECT_EQ(k.Wchar, 222);
  EXPECT_EQ(k.Syscr, 3);
  EXPECT_EQ(k.Syscw, 4);
  EXPECT_EQ(k.ReadBytes, 4096);
  EXPECT_EQ(k.WriteBytes, 8192);

  const ProcessInfo& c = sample->at("150");
  EXPECT_EQ(c.User, "root");
  EXPECT_EQ(c.Cmd2, "containerd ");
  EXPECT_EQ(c.Cpu, 300);  // fields counted after the name, which holds a blank
  // Start ticks beyond 2^31 - 1 are read in full.
  EXPECT_EQ(c.CreateTime, kNow - 31'000'000 + 30'000'000);
  // The PSS sum (100 kB + 20 kB) is kept; statm still gives the shared pages.
  EXPECT_EQ(c.MemoryBytes, 120 * 1024);
  // Rss carries the same figure as MemoryBytes, so for a PSS target it is the PSS and not the
  // resident pages of statm, which the next test shows to be 700.
  EXPECT_EQ(c.Rss, 120 * 1024);
  // 122,880 bytes of 4,096,000,000, times 100, gives 0.003.
  EXPECT_FLOAT_EQ(c.MemoryPercent, 0.003f);
  EXPECT_EQ(c.SharedMemory, 50 * 4096);
}

TEST(MeasureProcessPerformance, StatmGivesTheMemoryWhenPssIsOff) {
  ManualClock clock(kNow * kSecond);
  RecordingLog log;
  ProcessFactsOptions options = FixtureOptions();
  options.pss_enabled = false;
  options.collect_io = false;
  std::shared_ptr<const ProcessSample> sample =
      MeasureProcessPerformance(options, kSystem, clock.clock(), log);
  ASSERT_NE(sample, nullptr);
  // The same process gave 120 * 1024 with PSS on. The two sources differ widely in the fixture, so
  // a mix-up between them cannot pass unnoticed.
  EXPECT_EQ(sample->at("150").MemoryBytes, 700 * 4096);
  // The fixture does hold a value here (111 in the first test), so zero shows that collect_io kept
  // the io file from being used.
  EXPECT_EQ(sample->at("100").Rchar, 0);
}

// Works on a copy of the fixture, where the smaps figures that sum to 120 kB are still present.
// Getting 333 kB therefore shows that the rollup takes precedence over summing.
TEST(MeasureProcessPerformance, PssComesFromTheRollupWhereTheKernelHasIt) {
  ManualClock clock(kNow * kSecond);
  RecordingLog log;
  TempTree tree;
  tree.CopyTestdata("host", "host");
  // Rss and Pss_Anon have values of their own, so a parser that picked the wrong line, or matched
  // the bare prefix "Pss" and kept the last hit, would give 500 or 300 instead of 333.
  tree.Write("host/proc/150/smaps_rollup",
             "00400000-7ffd0000 ---p 00000000 00:00 0 [rollup]\n"
             "Rss:                 500 kB\n"
             "Pss:                 333 kB\n"
             "Pss_Anon:            300 kB\n");
  ProcessFactsOptions options = FixtureOptions();
  options.host_prefix = tree.Path("host");
  std::shared_ptr<const ProcessSample> sample =
      MeasureProcessPerformance(options, kSystem, clock.clock(), log);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->at("150").MemoryBytes, 333 * 1024);
  EXPECT_EQ(sample->at("150").Rss, 333 * 1024);
}

TEST(MeasureProcessPerformance, WritesItsLinesOnlyWhenDebugIsOn) {
  ManualClock clock(kNow * kSecond);
  // RecordingLog answers true to DebugEnabled by default, so the silence expected here has to come
  // from the debug option and not from the log.
  RecordingLog quiet;
  ASSERT_NE(MeasureProcessPerformance(FixtureOptions(), kSystem, clock.clock(), quiet), nullptr);
  EXPECT_TRUE(quiet.lines().empty());

  RecordingLog log;
  ProcessFactsOptions options = FixtureOptions();
  options.debug = true;
  ASSERT_NE(MeasureProcessPerformance(options, kSystem, clock.clock(), log), nullptr);
  // Has compares the whole text for equality, so spelling, the six decimals and the bracketed list
  // are all part of what is checked. The four backslashes in the literal stand for two in the
  // logged line.
  for (const char* text :
       {"Start", "targetList=[kubelet containerd etcd]", "System uptime: 31000000.470000",
        "Total CPU time: 81000.000000", "Failed to convert PID: abc", "Skipping process with PID 2",
        "Processing PID: 100",
        "Hanlding process with PID 100 and Name 'kubelet': in PorcessTarget list",
        "Skipping process with PPID 2: 101",
        "Skipping process with PID 300 and Name 'a\\\\b': Not in PorcessTarget "
        "list or Name is empty"}) {
    EXPECT_TRUE(log.Has("MPP", text)) << text;
  }
}

// Adds files to one tree step by step and measures again after each step, so the order matters: a
// null result without uptime, then an empty sample, then a sample with one process.
TEST(MeasureProcessPerformance, HostFilesMissing) {
  ManualClock clock(kNow * kSecond);
  RecordingLog log;
  TempTree tree;
  ProcessFactsOptions options = FixtureOptions();
  options.host_prefix = tree.root();
  // No uptime: the sample cannot be dated.
  EXPECT_EQ(MeasureProcessPerformance(options, kSystem, clock.clock(), log), nullptr);
  // No cpu line: an empty sample.
  tree.Write("proc/uptime", "10.5 1\n");
  tree.Write("proc/stat", "cpu0 1 2 3\n");
  // The process is in place before the second measurement, so the empty sample there is due to the
  // missing cpu line and not to a lack of targets.
  tree.CopyTestdata("host/proc/100", "proc/100");
  std::shared_ptr<const ProcessSample> sample =
      MeasureProcessPerformance(options, kSystem, clock.clock(), log);
  ASSERT_NE(sample, nullptr);
  EXPECT_TRUE(sample->empty());
  // A short cpu line sums what it has; no passwd leaves the user empty.
  tree.Write("proc/stat", "cpu 1 2 3\n");
  sample = MeasureProcessPerformance(options, kSystem, clock.clock(), log);
  ASSERT_EQ(sample->size(), 1u);
  // The three figures present add up: 1 + 2 + 3 = 6.
  EXPECT_EQ(sample->at("100").TotalCpuTime, 6);
  EXPECT_EQ(sample->at("100").User, "");
}

// A readable status with a target name is enough to enter the sample. Files that are missing or
// cannot be parsed later on leave their fields at zero or empty and write a log line, but do not
// drop the process.
TEST(MeasureProcessPerformance, ProcessWithUnreadableFilesKeepsZeroes) {
  ManualClock clock(kNow * kSecond);
  RecordingLog log;
  TempTree tree;
  ProcessFactsOptions options = FixtureOptions();
  options.host_prefix = tree.root();
  options.debug = true;
  tree.Write("proc/uptime", "10.5 1\n");
  tree.Write("proc/stat", "cpu 1 2 3 4 5 6 7 8 9 10\n");
  tree.Write("proc/7/status", "Name:\tetcd\nPPid:\t1\nUid:\n");
  tree.Write("proc/8/status", "State:\tR (running)\n");  // no name: not a watched process
  tree.Write("proc/9/comm", "etcd\n");                   // a target whose status is missing
  tree.Write("proc/10/status", "Name:\tetcd\n");
  // The text ends long before the start time, which is the 22nd field of stat, so CreateTime stays
  // 0 instead of becoming the boot time.
  tree.Write("proc/10/stat", "10 (etcd) R 1 2 3");
  // The second and third fields are the resident and shared pages. Both are no numbers here, and
  // each gets its own log line.
  tree.Write("proc/10/statm", "1 x y\n");
  std::shared_ptr<const ProcessSample> sample =
      MeasureProcessPerformance(options, kSystem, clock.clock(), log);
  ASSERT_NE(sample, nullptr);
  ASSERT_EQ(sample->size(), 2u);
  const ProcessInfo& p = sample->at("7");
  EXPECT_EQ(p.Cmd1, "etcd");
  EXPECT_EQ(p.Cmd2, "");
  EXPECT_EQ(p.Cpu, 0);
  EXPECT_EQ(p.MemoryBytes, 0);
  EXPECT_EQ(sample->at("10").CreateTime, 0);
  for (const char* text : {"Failed to read status for PID: 9", "Failed to read stat for PID: 7",
                           "Failed to read cmdline for PID: 7", "Failed to read statm for PID: 7",
                           "Failed to read io for PID: 7", "Failed to parse RSS pages for PID: 10",
                           "Failed to parse shared memory pages for PID: 10"}) {
    EXPECT_TRUE(log.Has("MPP", text)) << text;
  }
}

// ReadProcessStatus has three outcomes: an error when status cannot be read, an empty optional
// when comm alone rules the process out, and otherwise the status text. A comm that is missing,
// empty, unterminated, too long or holds a tab rules nothing out, so status is still read.
TEST(ReadProcessStatus, CommPreFilterSkipsOnlyCleanNonTargetNames) {
  TempTree tree;
  const std::vector<std::string> targets = {"kubelet", "kube-controller"};
  struct Case {
    const char* comm;  // nullptr: no comm file
    bool want_status;
  };
  const Case cases[] = {
      {"bash\n", false},
      {"kubelet\n", true},
      {"kube-controller\n", true},  // the 15-character kernel name of kube-controller-manager
      {"kube-controller-manager\n", true},  // longer than 16 bytes: not a clean name
      {"kube\tlet\n", true},
      {"bash", true},  // no newline
      {"\n", true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm == nullptr ? "(none)" : c.comm);
    // Clears the comm file of the previous case; without this the case with no comm file would see
    // the one before it.
    std::filesystem::remove_all(tree.Path("p"));
    // The name here is no target, yet the text is returned: matching the Name line is left to the
    // caller.
    tree.Write("p/status", "Name:\tx\n");
    if (c.comm != nullptr) tree.Write("p/comm", c.comm);
    base::Result<std::optional<std::string>> got =
        ReadProcessStatus(tree.Path("p"), targets);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->has_value(), c.want_status);
  }
  // comm names a target, so status is needed, and its absence is an error rather than a skip.
  tree.Write("q/comm", "kubelet\n");
  EXPECT_FALSE(ReadProcessStatus(tree.Path("q"), targets).ok());
}

// Leaves Rss unset on purpose for the checks below: the 4096 expected as Rss in a compared result
// comes from MemoryBytes.
ProcessInfo Rec(int64_t pid, double cpu, int64_t total, int64_t create, std::string cmd1,
                std::string cmd2) {
  ProcessInfo p;
  p.Pid = pid;
  p.PPid = 1;
  p.Cpu = cpu;
  p.TotalCpuTime = total;
  p.CreateTime = create;
  p.Cmd1 = std::move(cmd1);
  p.Cmd2 = std::move(cmd2);
  p.MemoryBytes = 4096;
  return p;
}

// A share is the growth of the process's ticks over the growth of the host's, in percent. For 10
// that is (1050 - 1000) / (80800 - 80000) * 100 = 6.25, for 11 it is 80 / 800 * 100 = 10. Records
// are paired by id and must agree on the command; 11 shows that a changed CreateTime alone does
// not part them, while 12 drops out because Cmd2 differs.
TEST(CompareProcessSamples, SharesOfProcessesCommonToBothSamples) {
  ProcessSample before = {
      {"10", Rec(10, 1000, 80000, 500, "kubelet", "kubelet ")},
      {"11", Rec(11, 10, 80000, 600, "etcd", "etcd ")},      // reused id, same command
      {"12", Rec(12, 10, 80000, 700, "etcd", "etcd --a ")},  // reused id, other command
  };
  ProcessSample now = {
      {"10", Rec(10, 1050, 80800, 500, "kubelet", "kubelet ")},
      {"11", Rec(11, 90, 80800, 900, "etcd", "etcd ")},
      {"12", Rec(12, 10, 80800, 950, "etcd", "etcd --b ")},
      {"13", Rec(13, 10, 80800, 990, "etcd", "etcd ")},  // new since the previous sample
  };
  RecordingLog log;
  std::vector<ProcessPerfInfo> got = CompareProcessSamples(&before, now, false, log);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Pid, 10);
  EXPECT_FLOAT_EQ(got[0].Cpu, 6.25f);
  EXPECT_EQ(got[0].Rss, 4096u);
  EXPECT_EQ(got[0].CreateTime, 500);
  EXPECT_EQ(got[1].Pid, 11);
  EXPECT_FLOAT_EQ(got[1].Cpu, 10.0f);
  EXPECT_TRUE(got[0].Net.empty());
  EXPECT_EQ(got[0].OpenFileDescriptors, 0);

  // A null previous sample, as on a first call, gives no shares at all.
  EXPECT_TRUE(CompareProcessSamples(nullptr, now, false, log).empty());
}

// The process gained one tick while the host total stood still. Dividing 1 by 0 would give
// infinity, so the result must be exactly zero, and the process is still listed.
TEST(CompareProcessSamples, EqualTotalTicksGiveAZeroShare) {
  ProcessSample before = {{"10", Rec(10, 1000, 80000, 500, "kubelet", "")}};
  ProcessSample now = {{"10", Rec(10, 1001, 80000, 500, "kubelet", "")}};
  RecordingLog log;
  std::vector<ProcessPerfInfo> got = CompareProcessSamples(&before, now, true, log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Cpu, 0.0f);
  EXPECT_TRUE(log.Has("GPL", "start"));
  EXPECT_TRUE(log.Has("GPL", "newPinfo.User=, newPinfo.Cmd1=kubelet, newPinfo.Cmd2="));
}

// The last two figures of a full cpu line, guest and guest_nice, are already contained in user and
// nice, so adding them would count that time twice.
TEST(GetTotalCpuTime, SumsTheFirstEightFiguresOfTheCpuLine) {
  RecordingLog log;
  base::Result<int64_t> got = GetTotalCpuTime(TempTree::TestdataPath("host"), log);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 81'000);
  TempTree tree;
  // Neither line is the summary line: the label must be "cpu" alone, so a longer word starting
  // with it does not match.
  tree.Write("proc/stat", "cpu0 1 2\ncpux 3\n");
  base::Result<int64_t> bad = GetTotalCpuTime(tree.root(), log);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "cannot parse " + tree.root() + "/proc/stat for total cpu time ");
}

// Fixes the exact layout: two decimals for the floats, no blank before "Cmd1", and the trailing
// blank of Cmd2 kept before its comma.
TEST(ProcessPerfInfo, StringShowsTheDebugForm) {
  ProcessPerfInfo p;
  p.PPid = 1;
  p.Pid = 100;
  p.Cpu = 6.25f;
  p.MemoryBytes = 1228800;
  p.MemoryPercent = 0.3f;
  p.Cmd1 = "kubelet";
  p.Cmd2 = "kubelet --v=2 ";
  p.User = "root";
  p.State = "S (sleeping)";
  p.CreateTime = 1700000000;
  p.MemoryShared = 4096;
  p.OpenFileDescriptors = 3;
  p.Rss = 1228800;
  p.Vsz = 2000;
  p.Thcount = 12;
  EXPECT_EQ(
      p.String(),
      "PPid: 1, Pid: 100, Cpu: 6.25, MemoryBytes: 1228800, MemoryPercent: 0.30,Cmd1: kubelet, "
      "Cmd2: kubelet --v=2 , User: root, State: S (sleeping), CreateTime: 1700000000, "
      "MemoryShared: 4096, OpenFileDescriptors: 3, Rss: 1228800, Vsz: 2000, Thcount: 12");
}

}  // namespace
}  // namespace nodeprobe::osinfo
