/*
 * Checks unit factors, meminfo arithmetic and the page-fault rate on fixture files, then bounds on
 * the real machine. The table cases each use a new host and a new MemoryStat, so no value carries
 * over. The rate test instead keeps one host for two readings, since the rate comes from the
 * reading cached in it.
 */
#include "node/agent/osinfo/memory_stat.h"

#include <gtest/gtest.h>

#include "node/agent/osinfo/fixture_test.h"

namespace agent::osinfo {
namespace {

using testing::FixtureHost;

// Anything outside the four known units counts as bytes, including "kib" and a missing unit.
TEST(ToBytes, UnitsIgnoreCase) {
  struct Case {
    const char* unit;
    int64_t want;
  } cases[] = {{"kB", 1024},          {"MB", 1048576}, {"gb", 1073741824},
               {"TB", 1099511627776}, {"kib", 1},      {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    EXPECT_EQ(ToBytes(c.unit), c.want);
  }
}

// In the case without a unit the total stays 0 while 5 kB are free, so used memory must stop at 0
// instead of wrapping around. In the "mb" case "B" is an unknown unit, so 1048576 is taken as
// bytes and half of the 2 MB is used.
TEST(MemoryStat, MeminfoTable) {
  struct Case {
    const char* name;
    std::string meminfo;
    uint64_t total, used, available;
    float pused, pavailable, swap_pused;
  } cases[] = {
      {"available line", "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 250 kB\n", 1024000,
       768000, 256000, 75, 25, 0},
      {"no available line", "MemTotal: 1000 kB\nMemFree: 100 kB\nCached: 200 kB\nBuffers: 100 kB\n",
       1024000, 614400, 0, 60, 0, 0},
      {"mb and unknown units", "MEMTOTAL: 2 mb\nMemFree: 1048576 B\n", 2097152, 1048576, 0, 50, 0,
       0},
      {"line without unit skipped", "MemTotal: 1000\nMemFree: 5 kB\n", 0, 0, 0, 0, 0, 0},
      {"swap in use", "MemTotal: 100 kB\nMemAvailable: 100 kB\nSwapTotal: 400 kB\nSwapFree: 300 kB\n",
       102400, 0, 102400, 0, 100, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureHost f;
    f.Write("proc/meminfo", c.meminfo);
    MemoryStat m;
    ParseMemoryStat(*f.host, m);
    EXPECT_EQ(m.total, c.total);
    EXPECT_EQ(m.used, c.used);
    EXPECT_EQ(m.available, c.available);
    EXPECT_FLOAT_EQ(m.used_percent, c.pused);
    EXPECT_FLOAT_EQ(m.available_percent, c.pavailable);
    EXPECT_FLOAT_EQ(m.swap_used_percent, c.swap_pused);
  }
}

TEST(MemoryStat, PageFaultRateFromTheSecondReading) {
  FixtureHost f;
  f.Write("proc/meminfo", "MemTotal: 1000 kB\nSlab: 3 kB\nSReclaimable: 2 kB\nSUnreclaim: 1 kB\n");
  f.Write("proc/vmstat", "nr_free_pages 5\npgfault 1000\npgmajfault 3\n");
  common::pack::MemoryLinux first = GetMemoryUtil(*f.host);
  EXPECT_EQ(first.PageFault, 0);
  EXPECT_EQ(first.Slab, 3072);
  EXPECT_EQ(first.SUnreclaim, 1024);
  f.Advance(5000);
  f.Write("proc/vmstat", "pgfault 3500\n");
  // 3500 - 1000 faults over the 5 seconds the clock was moved.
  EXPECT_FLOAT_EQ(GetMemoryUtil(*f.host).PageFault, 500);

  FixtureHost none;
  common::pack::MemoryLinux zero = GetMemoryUtil(*none.host);
  EXPECT_EQ(zero.Total, 0);
  EXPECT_EQ(zero.Pused, 0);
}

TEST(MemoryStat, ThisMachine) {
  Host host(SystemHostEnv());
  common::pack::MemoryLinux m = GetMemoryUtil(host);
  EXPECT_GT(m.Total, 0);
  EXPECT_LE(m.Used, m.Total);
  // Holds only where the kernel writes a MemAvailable line, because the share is 0 without one.
  EXPECT_GT(m.Pavailable, 0);
  EXPECT_LE(m.Pavailable, 100);
}

}  // namespace
}  // namespace agent::osinfo
