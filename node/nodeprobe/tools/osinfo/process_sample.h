#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/osinfo/host_log.h"
#include "node/nodeprobe/tools/osinfo/process_info.h"

namespace nodeprobe::osinfo {

// What a process sample reads, from the settings in force at the call.
struct ProcessFactsOptions {
  std::string host_prefix;
  bool debug = false;                // writes the "MPP", "GPL" and "GPP" lines
  std::vector<std::string> targets;  // kernel process names that are watched
  bool pss_enabled = false;
  std::vector<std::string> pss_targets;  // names whose memory is the proportional set size
  bool collect_io = false;
  bool collect_fd = false;  // adds sockets, descriptors and log files to the list
};

// Figures of the machine the probe runs on.
struct SystemFacts {
  int64_t clock_ticks = 100;  // per second
  int64_t page_size = 4096;
  int64_t total_memory = 0;  // bytes

  // From sysconf(3).
  static SystemFacts FromSysconf();
};

// Reads one sample of the watched processes of <host_prefix>/proc: every process whose kernel
// name is a target and whose parent is not 2 (nor process 2 itself). Per-process read failures
// leave fields at 0 or empty; a process whose status cannot be read is left out. Returns null
// when the host uptime cannot be read (no sample can be dated), and an empty sample when the
// host's total CPU ticks or the process directory cannot be read.
// Thread-safe when `log` is.
std::shared_ptr<const ProcessSample> MeasureProcessPerformance(const ProcessFactsOptions& options,
                                                               const SystemFacts& system,
                                                               const Clock& clock, HostLog& log);

// The entries of the processes common to both samples (same id and either the same start time
// or the same name and command line), with the CPU share of the interval in percent of all CPUs
// of the host. Equal total ticks in both samples give a share of 0. Empty without `previous`.
// Thread-safe when `log` is.
std::vector<ProcessPerfInfo> CompareProcessSamples(const ProcessSample* previous,
                                                   const ProcessSample& current, bool debug,
                                                   HostLog& log);

// The status text of the process directory `proc_pid_dir`, or nullopt when its "comm" file shows
// a clean name that is no target (so the status of other processes stays unread).
// Fails when the status must be read and cannot be.
// Thread-safe.
[[nodiscard]] base::Result<std::optional<std::string>> ReadProcessStatus(
    const std::string& proc_pid_dir, const std::vector<std::string>& targets);

// The sum of the first eight figures of the "cpu" line of <host_prefix>/proc/stat.
// Fails when the file cannot be opened or has no such line.
// Thread-safe when `log` is.
[[nodiscard]] base::Result<int64_t> GetTotalCpuTime(std::string_view host_prefix,
                                                            HostLog& log);

}  // namespace nodeprobe::osinfo
