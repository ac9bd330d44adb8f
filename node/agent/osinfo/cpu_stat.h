#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "common/pack/system_records.h"
#include "node/agent/osinfo/host.h"

namespace agent::osinfo {

// One computed row of /proc/stat: shares of the interval in percent (Irq as a fraction of 1),
// the load averages, context switches per second and processes forked over the interval (the
// last two on the total row only). Empty (no Device, zeros) when there was no previous reading.
struct LinuxCPUStat {
  std::string Device;
  float User = 0, Nice = 0, System = 0, Idle = 0, Iowait = 0, Irq = 0, Softirq = 0, Steal = 0;
  float Load1 = 0, Load5 = 0, Load15 = 0, Ctxt = 0, LoadPerCore = 0;
  float ProcsBlocked = 0, ProcsRunning = 0, NewProcForked = 0;
};

// The number of per-core rows of /proc/stat, counted at the first call that sees two or more
// "cpu" rows and kept; 1 (not kept) when the file cannot be opened.
int GetCPUNum(Host& host);

// Reads /proc/stat once, computes each row against the previous reading of the same position and
// stores this reading in its place. Fails when the file cannot be opened, or with "malformed
// /proc/stats" when a processor row has fewer than 9 fields (nothing is stored then).
[[nodiscard]] base::Result<std::vector<LinuxCPUStat>> ParseCPUStat(Host& host);

struct CpuUtil {
  common::pack::CpuLinux total;
  std::vector<common::pack::CpuLinux> cores;
};

// How often GetCPUUtil tries again, a second apart, before it gives up.
inline constexpr int kCpuRetries = 3;

// The processor shares since the previous reading. Right after start there is none, so it
// sleeps a second and reads again; it gives up with the last error after kCpuRetries more tries,
// so that a missing or malformed /proc/stat never blocks its caller for long.
[[nodiscard]] base::Result<CpuUtil> GetCPUUtil(Host& host);

}  // namespace agent::osinfo
