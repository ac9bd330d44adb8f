/*
 * Renders the two process records as single text lines for debug logs. ProcessInfo goes field by
 * field through the platform formatter, ProcessPerfInfo through one fixed format text that leaves
 * out its Net and File lists.
 */
#include "node/nodeprobe/tools/osinfo/process_info.h"

#include <fmt/format.h>

#include "platform/format/format.h"

namespace nodeprobe::osinfo {

std::string ProcessInfo::String() const {
  const platform::format::Arg fields[] = {
      PPid,  Pid,   Cpu,     ChildCpu,   MemoryBytes, MemoryPercent, Timestamp,
      Cmd1,  Cmd2,  User,    State,      CreateTime,  TotalCpuTime,  SharedMemory,
      Vsz,   Rss,   Thcount, ReadOctets, WriteOctets, ReadBytes,     WriteBytes,
      Rchar, Wchar, Syscr,   Syscw,      Excluded};
  std::string out = "&{";
  for (const platform::format::Arg& f : fields) {
    // The opening "&{" is two characters, so the blank starts with the second field; the first, an
    // integer, never prints as empty.
    if (out.size() > 2) out += ' ';
    out += platform::format::SprintArgs({&f, 1});
  }
  return out + "}";
}

std::string ProcessPerfInfo::String() const {
  return fmt::format(
      "PPid: {}, Pid: {}, Cpu: {:.2f}, MemoryBytes: {}, MemoryPercent: {:.2f},Cmd1: {}, Cmd2: {}, "
      "User: {}, State: {}, CreateTime: {}, MemoryShared: {}, OpenFileDescriptors: {}, Rss: {}, "
      "Vsz: {}, Thcount: {}",
      PPid, Pid, Cpu, MemoryBytes, MemoryPercent, Cmd1, Cmd2, User, State, CreateTime, MemoryShared,
      OpenFileDescriptors, Rss, Vsz, Thcount);
}

}  // namespace nodeprobe::osinfo
