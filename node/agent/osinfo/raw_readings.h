#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace agent::osinfo {

// The previous readings that rates are computed against; each is kept in the rate cache under
// the file it comes from. Counters are signed 64-bit as read.

// One row of /proc/stat, ticks; Ctxt and NewProcForked only on the total row.
struct CpuStatRaw {
  int64_t TotalCpuTime = 0;  // the sum of the eight tick counters
  std::string Device;        // "cpu", "cpu3"
  int64_t User = 0, Nice = 0, System = 0, Idle = 0, Iowait = 0, Irq = 0, Softirq = 0, Steal = 0;
  int64_t Ctxt = 0;
  int64_t Timestamp = 0;  // milliseconds of a whole second
  int64_t NewProcForked = 0;
};
using CpuSample = std::vector<CpuStatRaw>;

struct VmstatRaw {
  int64_t Timestamp = 0;  // Unix nanoseconds
  int64_t PageFaults = 0;
};

struct NicTrafficRaw {
  std::string DeviceID;
  int64_t ReadCount = 0, ReadByteCount = 0, ReadDroppedCount = 0, ReadErrorCount = 0;
  int64_t WriteCount = 0, WriteByteCount = 0, WriteDroppedCount = 0, WriteErrorCount = 0;
  int64_t Timestamp = 0;  // Unix nanoseconds
};
using NicSample = std::map<std::string, NicTrafficRaw, std::less<>>;

struct DiskIORaw {
  std::string DeviceID;
  int64_t ReadIoCount = 0, ReadIoByteCount = 0, WriteIoCount = 0, WriteIoByteCount = 0;
  int64_t Timestamp = 0;  // Unix nanoseconds
  int64_t IoMillis = 0;   // milliseconds spent doing I/O
  int64_t AvgQSize = 0;   // weighted milliseconds doing I/O
  int64_t Guestjiff = 0;  // up time in hundredths of a second
};
using DiskSample = std::map<std::string, DiskIORaw, std::less<>>;

}  // namespace agent::osinfo
