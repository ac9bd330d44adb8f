#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nodeprobe::osinfo {

// One watched process in one sample, as read from its files under the host's /proc.
struct ProcessInfo {
  int64_t PPid = 0;
  int64_t Pid = 0;
  double Cpu = 0;           // user plus system ticks used by the process
  double ChildCpu = 0;      // the same of its waited-for children
  int64_t MemoryBytes = 0;  // resident bytes, or the proportional set size where collected
  float MemoryPercent = 0;
  int64_t Timestamp = 0;  // Unix seconds when the record was made
  std::string Cmd1;       // the kernel's process name
  std::string Cmd2;       // the command line, NUL bytes turned into blanks
  std::string User;
  std::string State;
  int64_t CreateTime = 0;    // start time, Unix seconds
  int64_t TotalCpuTime = 0;  // the host's total ticks at this sample
  int64_t SharedMemory = 0;
  uint64_t Vsz = 0;
  int64_t Rss = 0;
  int64_t Thcount = 0;
  int64_t ReadOctets = 0;
  int64_t WriteOctets = 0;
  int64_t ReadBytes = 0;
  int64_t WriteBytes = 0;
  int64_t Rchar = 0;
  int64_t Wchar = 0;
  int64_t Syscr = 0;
  int64_t Syscw = 0;
  bool Excluded = false;

  // The debug dump of the record: its fields in order, blank-separated inside "&{" and "}".
  std::string String() const;
};

// One sample: the process id text (the directory name) to its record. Immutable once stored in
// the rate cache.
using ProcessSample = std::map<std::string, ProcessInfo>;

// One listening TCP endpoint of a process. LocalIP is the IPv4 address a.b.c.d as
// a*2^24 + b*2^16 + c*2^8 + d taken as signed, LocalPort the port taken as signed, Conn the
// connections whose local endpoint is this one.
struct ProcNetPerf {
  int32_t LocalIP = 0;
  int16_t LocalPort = 0;
  int32_t Conn = 0;

  bool operator==(const ProcNetPerf&) const = default;
};

// One open log file of a process: the descriptor's link target and its size in bytes.
struct FileInfo {
  std::string Name;
  int64_t Size = 0;

  bool operator==(const FileInfo&) const = default;
};

// One entry of the processes answer; the JSON keys are the field names, in this order, with an
// empty Net or File written as null.
struct ProcessPerfInfo {
  int32_t PPid = 0;
  int32_t Pid = 0;
  float Cpu = 0;  // percent of all CPUs of the host together over the interval
  int64_t MemoryBytes = 0;
  float MemoryPercent = 0;
  std::string Cmd1;
  std::string Cmd2;
  std::string User;
  std::string State;
  int64_t CreateTime = 0;
  std::vector<ProcNetPerf> Net;
  std::vector<FileInfo> File;
  int64_t MemoryShared = 0;
  int64_t OpenFileDescriptors = 0;
  uint64_t Rss = 0;
  uint64_t Vsz = 0;
  int64_t Thcount = 0;

  // "PPid: %d, Pid: %d, Cpu: %.2f, ..." as the processes handler's debug lines show it.
  std::string String() const;
};

}  // namespace nodeprobe::osinfo
