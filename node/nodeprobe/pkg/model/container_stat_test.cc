/*
 * Checks the exact JSON text of ContainerStat. ZeroRecord assembles the expected text of a record
 * with only its name and id set, with two places where a test can insert its own ending or extra
 * members. Two tests compare the whole text through it, and the third searches for fragments.
 */
#include "node/nodeprobe/pkg/model/container_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace nodeprobe::model {
namespace {

constexpr char kZeroCpu[] =
    R"({"cpu_usage":{"total_usage":0,"percpu_usage":null,"usage_in_kernelmode":0,"usage_in_usermode":0},)"
    R"("system_cpu_usage":0,"online_cpus":0,"throttling_data":{"periods":0,"throttled_periods":0,"throttled_time":0}})";

// Written out by hand instead of being built from kMemoryStatKeys, so a wrong key or order in that
// table shows up as a difference.
constexpr char kZeroCounters[] =
    R"({"active_anon":0,"active_file":0,"cache":0,"dirty":0,"hierarchical_memory_limit":0,)"
    R"("hierarchical_memsw_limit":0,"inactive_anon":0,"inactive_file":0,"mapped_file":0,"pgfault":0,)"
    R"("pgmajfault":0,"pgpgin":0,"pgpgout":0,"rss":0,"rss_huge":0,"total_active_anon":0,"total_active_file":0,)"
    R"("total_cache":0,"total_dirty":0,"total_inactive_anon":0,"total_inactive_file":0,"total_mapped_file":0,)"
    R"("total_pgfault":0,"total_pgmajfault":0,"total_pgpgin":0,"total_pgpgout":0,"total_rss":0,"total_rss_huge":0,)"
    R"("total_unevictable":0,"total_writeback":0,"unevictable":0,"writeback":0})";

// `memory_tail` follows the closed counters object, so it must start with a comma and also close
// memory_stats. `after_restart` is either empty or starts with a comma, since it comes before the
// outer closing brace.
std::string ZeroRecord(const std::string& memory_tail, const std::string& after_restart) {
  // The first piece is made a std::string because two string literals cannot be joined with +.
  return std::string(
             R"({"read":"0001-01-01T00:00:00Z","preread":"0001-01-01T00:00:00Z","pids_stats":{"current":0},)") +
         R"("blkio_stats":{"io_service_bytes_recursive":null,"io_serviced_recursive":null,"io_queue_recursive":null,)" +
         R"("io_service_time_recursive":null,"io_wait_time_recursive":null,"io_merged_recursive":null,)" +
         R"("io_time_recursive":null,"sectors_recursive":null},"num_procs":0,"storage_stats":{},"cpu_stats":)" +
         kZeroCpu + R"(,"precpu_stats":)" + kZeroCpu +
         R"(,"memory_stats":{"usage":0,"max_usage":0,"stats":)" + kZeroCounters + memory_tail +
         R"(,"name":"n","id":"i","network_stats":{"rxBytes":0,"rxDropped":0,"rxErrors":0,)" +
         R"("rxPackets":0,"txBytes":0,"txDropped":0,"txErrors":0,"txPackets":0},"restart_count":0)" +
         after_restart + "}";
}

TEST(ContainerStat, ZeroRecordSkeleton) {
  ContainerStat s;
  s.Name = "n";
  s.ID = "i";
  EXPECT_EQ(ToJson(s), ZeroRecord(R"(,"limit":0,"failcnt":0})", ""));
}

TEST(ContainerStat, OptionalMembersAppearOnlyWhenSet) {
  ContainerStat s;
  s.Name = "n";
  s.ID = "i";
  // Set to zero on purpose: the key must appear because the optional holds a value, even though
  // that value equals the default.
  s.MemoryStats.SwapUsage = 0;
  // Six different numbers make a swap of cpu, memory and io, or of some and full, visible.
  s.PodPressure = PressureStats{{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(
      ToJson(s),
      ZeroRecord(
          R"(,"limit":0,"swap_usage":0,"failcnt":0})",
          R"(,"pod_pressure_stats":{"cpu":{"some_total":1,"full_total":2},)"
          R"("memory":{"some_total":3,"full_total":4},"io":{"some_total":5,"full_total":6}})"));
}

TEST(ContainerStat, NamesAreEscapedAndListsFilled) {
  ContainerStat s;
  s.Name = "<a&b>";
  s.CPUStats.CPUUsage.PercpuUsage = {1, 2};
  const std::string json = ToJson(s);
  EXPECT_NE(json.find(R"("name":"\u003ca\u0026b\u003e")"), std::string::npos);
  EXPECT_NE(json.find(R"("percpu_usage":[1,2])"), std::string::npos);
}

}  // namespace
}  // namespace nodeprobe::model
