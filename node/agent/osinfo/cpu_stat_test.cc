/*
 * Checks the processor figures against a fixture host whose proc/stat text, clock and sleep count
 * the tests control. Most tests write one reading, advance the clock, write a second and compare
 * the results with shares worked out by hand. Others cover retries, unreadable input and counters
 * that wrap, and one runs on the real machine, where only the sum of the shares can be predicted.
 */
#include "node/agent/osinfo/cpu_stat.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "node/agent/osinfo/fixture_test.h"

namespace agent::osinfo {
namespace {

using testing::FixtureHost;

// Rows of ten numbers (the kernel's guest fields are not summed).
std::string Stat(int64_t idle, int64_t irq, int64_t other, int64_t ctxt, int64_t processes) {
  // Puts `other` in the user column and zeros in nice, system, iowait, softirq and steal. The
  // trailing 7s are the guest columns and would upset the shares if they were summed.
  auto row = [&](const std::string& name, int64_t scale) {
    return name + " " + std::to_string(other * scale) + " 0 0 " + std::to_string(idle * scale) +
           " 0 " + std::to_string(irq * scale) + " 0 0 7 7\n";
  };
  // The total row is scaled by 2 so that it equals the sum of the two cores.
  return row("cpu", 2) + row("cpu0", 1) + row("cpu1", 1) + "intr 1 2 3\nctxt " +
         std::to_string(ctxt) + "\nbtime 1\nprocesses " + std::to_string(processes) +
         "\nprocs_running 3\nprocs_blocked 1\n";
}

TEST(CpuStat, SharesAgainstThePreviousReading) {
  FixtureHost f;
  f.Write("proc/stat", Stat(1000, 10, 1000, 5000, 100));
  ASSERT_EQ(GetCPUNum(*f.host), 2);
  auto first = ParseCPUStat(*f.host);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 3u);
  // Without an earlier reading the rows are present but blank.
  EXPECT_TRUE((*first)[0].Device.empty());

  // Per core 100 ticks: 40 idle, 2 irq, 58 user; the total row twice that.
  f.Write("proc/stat", Stat(1040, 12, 1058, 7000, 110));
  f.Advance(2000);
  auto second = ParseCPUStat(*f.host);
  ASSERT_TRUE(second.ok());
  const LinuxCPUStat& total = (*second)[0];
  EXPECT_EQ(total.Device, "cpu");
  EXPECT_FLOAT_EQ(total.Idle, 40);
  // 4 of the total row's 200 ticks are 2 percent, expressed as a fraction of 1.
  EXPECT_FLOAT_EQ(total.Irq, 0.02f);
  EXPECT_FLOAT_EQ(total.User, 58);
  EXPECT_FLOAT_EQ(total.Ctxt, 1000);  // 2000 switches over 2 s
  EXPECT_FLOAT_EQ(total.NewProcForked, 10);
  EXPECT_FLOAT_EQ(total.Load1, 2);
  EXPECT_FLOAT_EQ(total.LoadPerCore, 1);
  EXPECT_FLOAT_EQ(total.ProcsRunning, 3);
  EXPECT_FLOAT_EQ(total.ProcsBlocked, 1);
  const LinuxCPUStat& core = (*second)[2];
  EXPECT_EQ(core.Device, "cpu1");
  EXPECT_FLOAT_EQ(core.Idle, 40);
  // Switches and forks belong to the total row alone, whereas the running count below is repeated
  // on each row.
  EXPECT_FLOAT_EQ(core.Ctxt, 0);
  EXPECT_FLOAT_EQ(core.NewProcForked, 0);
  EXPECT_FLOAT_EQ(core.ProcsRunning, 3);

  // No tick in between: zero shares, never NaN.
  auto same = ParseCPUStat(*f.host);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)[0].Idle, 0);
  EXPECT_EQ((*same)[0].Ctxt, 0);
}

TEST(CpuStat, GetCPUUtilWaitsOneSecondForItsFirstInterval) {
  FixtureHost f;
  f.Write("proc/stat", Stat(1000, 10, 1000, 5000, 100));
  auto u = GetCPUUtil(*f.host);
  ASSERT_TRUE(u.ok());
  // The first reading only sets the baseline. The second sees the same counters, yet its rows have
  // names, so one sleep is enough.
  EXPECT_EQ(f.sleeps, 1);
  EXPECT_EQ(u->cores.size(), 2u);
  f.Write("proc/stat", Stat(1040, 12, 1058, 7000, 110));
  auto next = GetCPUUtil(*f.host);
  ASSERT_TRUE(next.ok());
  // The earlier call left a baseline, so this one returns without sleeping again.
  EXPECT_EQ(f.sleeps, 1);
  // Of 100 ticks per core 40 are idle, which leaves 60 busy.
  EXPECT_FLOAT_EQ(next->total.Percent(), 60);
}

TEST(CpuStat, MalformedOrMissingStatGivesUpAfterThreeRetries) {
  FixtureHost f;
  // The first row has five fields instead of nine, so parsing stops there even though the second
  // row is well formed.
  f.Write("proc/stat", "cpu 1 2 3 4\ncpu0 1 2 3 4 5 6 7 8\n");
  auto u = GetCPUUtil(*f.host);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().Text(), "malformed /proc/stats");
  EXPECT_EQ(f.sleeps, kCpuRetries);

  FixtureHost missing;
  EXPECT_EQ(GetCPUNum(*missing.host), 1);
  // The fallback of 1 is not stored, so the cores can still be counted once the file appears.
  EXPECT_EQ(missing.host->cpu_core_count(), 0);
  EXPECT_FALSE(GetCPUUtil(*missing.host).ok());
  EXPECT_EQ(missing.sleeps, kCpuRetries);
}

TEST(CpuStat, ThisMachine) {
  Host host(SystemHostEnv());
  const int cores = GetCPUNum(host);
  ASSERT_GE(cores, 1);
  ASSERT_TRUE(ParseCPUStat(host).ok());
  // Leaves time for the kernel to count some ticks between the two readings.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto rows = ParseCPUStat(host);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), static_cast<size_t>(cores) + 1);
  const LinuxCPUStat& t = rows->front();
  EXPECT_EQ(t.Device, "cpu");
  const float sum = t.User + t.Nice + t.System + t.Idle + t.Iowait + t.Irq * 100 + t.Softirq + t.Steal;
  // A sum of 0 is accepted in case no tick was counted; otherwise the margin absorbs float
  // rounding. Irq is scaled by 100 above to match the other shares.
  EXPECT_TRUE(sum == 0 || (sum > 99 && sum < 101)) << sum;
}

// Counters at the ends of the 64-bit range: sums and differences wrap, never overflow.
TEST(CpuStat, CountersAtTheLimitsWrap) {
  FixtureHost f;
  const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
  const std::string min = std::to_string(std::numeric_limits<int64_t>::min());
  // User and nice at the maximum make the row's total wrap to -2. There is only a total row, so
  // one row is expected back.
  f.Write("proc/stat", "cpu " + max + " " + max + " 0 0 0 0 0 0\nctxt " + min + "\n");
  ASSERT_TRUE(ParseCPUStat(*f.host).ok());
  f.Advance(2000);
  f.Write("proc/stat", "cpu " + max + " " + max + " 0 0 0 0 0 0\nctxt " + max + "\n");
  auto second = ParseCPUStat(*f.host);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].User, 0);  // no ticks between the readings
  EXPECT_FLOAT_EQ((*second)[0].Ctxt, -0.5f);  // max - min is -1, over 2 s
}

}  // namespace
}  // namespace agent::osinfo
