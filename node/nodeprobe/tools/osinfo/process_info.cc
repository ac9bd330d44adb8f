#include "node/nodeprobe/tools/osinfo/process_info.h"

#include "platform/format/format.h"

namespace nodeprobe::osinfo {

using platform::format::Sprintf;

std::string ProcessInfo::String() const {
  return Sprintf("&{%v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v %v}",
                 PPid, Pid, Cpu, ChildCpu, MemoryBytes, MemoryPercent, Timestamp, Cmd1, Cmd2, User,
                 State, CreateTime, TotalCpuTime, SharedMemory, Vsz, Rss, Thcount, ReadOctets,
                 WriteOctets, ReadBytes, WriteBytes, Rchar, Wchar, Syscr, Syscw, Excluded);
}

std::string ProcessPerfInfo::String() const {
  return Sprintf(
      "PPid: %d, Pid: %d, Cpu: %.2f, MemoryBytes: %d, MemoryPercent: %.2f,Cmd1: %s, Cmd2: %s, "
      "User: %s, State: %s, CreateTime: %d, MemoryShared: %d, OpenFileDescriptors: %d, Rss: %d, "
      "Vsz: %d, Thcount: %d",
      PPid, Pid, Cpu, MemoryBytes, MemoryPercent, Cmd1, Cmd2, User, State, CreateTime,
      MemoryShared, OpenFileDescriptors, Rss, Vsz, Thcount);
}

}  // namespace nodeprobe::osinfo
