#pragma once

#include <cstdint>
#include <string>

namespace tests::support::podfs {

// The counters one fixture container's files show.
struct ContainerFigures {
  int64_t host_ticks = 1000;  // the sum of the host "cpu" line's first eight numbers
  int64_t user = 100;         // cpuacct.stat, clock ticks
  int64_t system = 50;
  int64_t nr_periods = 10, nr_throttled = 2, throttled_time = 3000;
  int64_t shares = 1024;
  int64_t usage = 600ll << 20, max_usage = 700ll << 20, failcnt = 1;
  int64_t mem_total_kb = 8ll << 20;  // 8 GiB
  int64_t total_rss = 400ll << 20, total_cache = 150ll << 20, inactive_file = 100ll << 20;
  int64_t total_pgfault = 5000, total_unevictable = 0;
  int64_t read_bytes = 4096, write_bytes = 8192, read_ops = 2, write_ops = 3;
  int64_t rx_bytes = 1000, rx_packets = 10, rx_errors = 1, rx_dropped = 2;
  int64_t tx_bytes = 2000, tx_packets = 20, tx_errors = 3, tx_dropped = 4;
};

// Writes a file under `root`, making its directories. Throws std::runtime_error on failure.
void WriteFile(const std::string& root, const std::string& relative, const std::string& text);

// Lays out under `root` what discovery and the sample read of one container's first process:
// proc/<pid>/status with "PPid:\t0", proc/<pid>/cgroup ending in the id, and the container's
// view under proc/<pid>/root (proc/stat, proc/meminfo, proc/<pid>/net/dev with lo and eth0,
// and cgroup v1 files in cpu,cpuacct with the cpu and cpuacct links, memory and blkio).
// Calling it again rewrites the figures.
void WriteContainer(const std::string& root, int32_t pid, const std::string& id,
                    const ContainerFigures& f);

// The container view's files alone, under `view` (a container's root).
void WriteContainerView(const std::string& view, int32_t pid, const ContainerFigures& f);

// A process entry: proc/<pid>/status with the given PPid and, unless empty, proc/<pid>/cgroup.
void WriteProcess(const std::string& root, int32_t pid, int32_t ppid, const std::string& cgroup);

}  // namespace tests::support::podfs
