/*
 * Builds a fake proc and cgroup v1 tree out of literal text and a set of figures. WriteContainer()
 * writes the process entry first and then the container's own view, nested below that process's
 * root directory. The files go through WriteFile(), which makes parent directories on demand, so
 * the order of the writes does not matter. Some files also carry rows with fixed numbers that
 * differ from the default figures, so a reader that picks the wrong row gives a wrong result.
 */
#include "tests/support/podfs/pod_tree.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace tests::support::podfs {

namespace fs = std::filesystem;

void WriteFile(const std::string& root, const std::string& relative, const std::string& text) {
  const fs::path p = fs::path(root) / relative;
  fs::create_directories(p.parent_path());
  // Truncation lets a later call with shorter figures replace the file without leaving a tail of
  // the old text.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open ends here too, since writing to an unopened stream leaves it in a failed state.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void WriteProcess(const std::string& root, int32_t pid, int32_t ppid, const std::string& cgroup) {
  const std::string dir = "proc/" + std::to_string(pid);
  WriteFile(root, dir + "/status",
            fmt::format("Name:\tsleep\nState:\tS (sleeping)\nPid:\t{}\nPPid:\t{}\n", pid, ppid));
  // An empty text writes nothing, so a cgroup file from an earlier call stays as it was.
  if (!cgroup.empty()) WriteFile(root, dir + "/cgroup", cgroup);
}

// In proc/stat the cpu0 row sums to 36 over its first eight numbers, against 1000 by default in
// the total row, so mixing up the two shows.
void WriteContainerView(const std::string& view, int32_t pid, const ContainerFigures& f) {
  // Eight counted numbers that sum to host_ticks, then two that are not counted.
  WriteFile(view, "proc/stat",
            fmt::format("cpu  {} 0 0 0 0 0 0 0 77 88\ncpu0 1 2 3 4 5 6 7 8 0 0\nctxt 5\n",
                        f.host_ticks));
  WriteFile(view, "proc/meminfo",
            fmt::format("MemTotal:       {} kB\nMemFree:         1000 kB\n", f.mem_total_kb));
  // Each row holds eight receive columns and then eight transmit columns, and the figures fill the
  // first four of each half. Adding lo by mistake would turn the default 1000 received bytes into
  // 1999.
  WriteFile(view, fmt::format("proc/{}/net/dev", pid),
            fmt::format("Inter-|   Receive                            |  Transmit\n"
                        " face |bytes    packets errs drop fifo frame compressed multicast|bytes"
                        "    packets errs drop fifo colls carrier compressed\n"
                        "    lo: 999 9 0 0 0 0 0 0 999 9 0 0 0 0 0 0\n"
                        "  eth0: {} {} {} {} 0 0 0 0 {} {} {} {} 0 0 0 0\n",
                        f.rx_bytes, f.rx_packets, f.rx_errors, f.rx_dropped, f.tx_bytes,
                        f.tx_packets, f.tx_errors, f.tx_dropped));
  const std::string cg = "sys/fs/cgroup/";
  WriteFile(view, cg + "cpu,cpuacct/cpu.stat",
            fmt::format("nr_periods {}\nnr_throttled {}\nthrottled_time {}\n", f.nr_periods,
                        f.nr_throttled, f.throttled_time));
  WriteFile(view, cg + "cpu,cpuacct/cpuacct.stat",
            fmt::format("user {}\nsystem {}\n", f.user, f.system));
  WriteFile(view, cg + "cpu,cpuacct/cpu.shares", fmt::format("{}\n", f.shares));
  // The link target is relative, so it resolves inside the tree wherever the root lies. The check
  // looks at the link itself, and without it a second call would throw on the existing link.
  for (const char* link : {"cpu", "cpuacct"}) {
    const fs::path l = fs::path(view) / cg / link;
    if (!fs::is_symlink(l)) fs::create_directory_symlink("cpu,cpuacct", l);
  }
  WriteFile(view, cg + "memory/memory.usage_in_bytes", fmt::format("{}\n", f.usage));
  WriteFile(view, cg + "memory/memory.max_usage_in_bytes", fmt::format("{}\n", f.max_usage));
  WriteFile(view, cg + "memory/memory.failcnt", fmt::format("{}\n", f.failcnt));
  WriteFile(view, cg + "memory/memory.stat",
            fmt::format("cache {}\nrss {}\ninactive_file {}\ntotal_cache {}\ntotal_rss {}\n"
                        "total_pgfault {}\ntotal_unevictable {}\nhierarchical_memory_limit 1\n"
                        "unknown_key 9\n",
                        f.total_cache, f.total_rss, f.inactive_file, f.total_cache, f.total_rss,
                        f.total_pgfault, f.total_unevictable));
  // By default the device total and the overall total are both 4096 + 8192 = 12288; the Sync row
  // is not part of either.
  WriteFile(view, cg + "blkio/blkio.throttle.io_service_bytes",
            fmt::format("8:0 Read {}\n8:0 Write {}\n8:0 Sync 1\n8:0 Total {}\nTotal {}\n",
                        f.read_bytes, f.write_bytes, f.read_bytes + f.write_bytes,
                        f.read_bytes + f.write_bytes));
  WriteFile(view, cg + "blkio/blkio.throttle.io_serviced",
            fmt::format("8:0 Read {}\n8:0 Write {}\nTotal {}\n", f.read_ops, f.write_ops,
                        f.read_ops + f.write_ops));
}

void WriteContainer(const std::string& root, int32_t pid, const std::string& id,
                    const ContainerFigures& f) {
  // Both paths end in the id, although their parent directories differ.
  WriteProcess(root, pid, 0,
               "12:memory:/kubepods/burstable/pod1234/" + id + "\n11:cpu:/kubepods/x/" + id +
                   "\n");
  WriteContainerView(root + "/proc/" + std::to_string(pid) + "/root", pid, f);
}

}  // namespace tests::support::podfs
