/*
 * Packs a host's processor and memory figures into a single Blob and unpacks them again. Writing
 * builds the payload in a buffer of its own and hands it over whole. Reading opens the Blob first,
 * then lets the OS code choose the concrete record types, so OS has to be read before any of them.
 */
#include "common/pack/sm_base_pack.h"

#include <algorithm>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"

namespace common::pack {

bool IsLinuxOs(int16_t os) {
  return os == 1 || os == 3 || os == 4 || os == 5 || os == kOsAgent;
}

namespace {

template <typename C>
void ReadCores(io::DataInputX& in, int64_t n, std::vector<std::unique_ptr<Cpu>>& out) {
  // Every core takes at least its Blob's length byte.
  out.reserve(value::ReserveHint(n, in.Available(), 1));
  for (int64_t i = 0; i < n; ++i) {
    auto c = std::make_unique<C>();
    c->Read(in);
    // Appended only once it has been read, so a core that fails to decode never enters the list.
    out.push_back(std::move(c));
  }
}

}  // namespace

void SMBasePack::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  // All further reads use this inner stream, so bytes left over in the Blob don't disturb what
  // follows it in `in`.
  io::DataInputX b(blob);
  AbstractPack::Read(b);
  IP = b.ReadInt();
  OS = b.ReadShort();
  // A reused pack must not keep the records of its previous read when the new OS code carries
  // none.
  cpu.reset();
  CpuCore.clear();
  memory.reset();
  if (IsLinuxOs(OS)) {
    cpu = std::make_unique<CpuLinux>();
    cpu->Read(b);
    ReadCores<CpuLinux>(b, b.ReadByte(), CpuCore);
    memory = std::make_unique<MemoryLinux>();
    memory->Read(b);
  } else if (OS == kOsWindows) {
    cpu = std::make_unique<CpuWindow>();
    cpu->Read(b);
    const int64_t n = b.ReadDecimal();
    // ReadCores would run its loop zero times for a negative count and pass it off as a host
    // without cores.
    if (n < 0) {
      throw util::Exception("SMBasePack core count is negative: " + std::to_string(n));
    }
    ReadCores<CpuWindow>(b, n, CpuCore);
    memory = std::make_unique<MemoryWindow>();
    memory->Read(b);
  }
  UpTime = b.ReadDecimal();
  EpochTime = b.ReadLong();
}

void SMBasePack::Write(io::DataOutputX& out) const {
  io::DataOutputX b(256 + 66 * std::min(CpuCore.size(), kMaxCores));
  AbstractPack::Write(b);
  b.WriteInt(IP).WriteShort(OS);
  // Shared by all calls and never modified, so concurrent writers can use them.
  static const CpuLinux kNoCpu;
  static const MemoryLinux kNoMemory;
  const Cpu& total = cpu != nullptr ? *cpu : static_cast<const Cpu&>(kNoCpu);
  total.Write(b);
  // Capped before the cast to a byte: 300 would turn into 44 while 300 cores followed.
  const size_t n = std::min(CpuCore.size(), kMaxCores);
  b.WriteByte(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const Cpu& core = CpuCore[i] != nullptr ? *CpuCore[i] : static_cast<const Cpu&>(kNoCpu);
    core.Write(b);
  }
  const Memory& mem = memory != nullptr ? *memory : static_cast<const Memory&>(kNoMemory);
  mem.Write(b);
  b.WriteDecimal(UpTime).WriteLong(EpochTime);
  out.WriteBlob(b.ToByteArray());
}

std::string SMBasePack::ToString() const {
  return "SMBasePack" + AbstractPack::ToString() + "OS=" + std::to_string(OS) +
         " IP=" + std::to_string(IP) + " cores=" + std::to_string(CpuCore.size());
}

}  // namespace common::pack
