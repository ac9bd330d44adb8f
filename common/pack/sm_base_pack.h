#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pack/pack.h"
#include "common/pack/system_records.h"

namespace common::pack {

// Operating-system codes of the system packs: these carry the Linux or the Windows records.
inline constexpr int16_t kOsWindows = 2;
inline constexpr int16_t kOsAgent = 9;  // what the pod agent writes, with the Linux records
bool IsLinuxOs(int16_t os);

// The processor and memory figures of a host (0x3008). The whole pack, header included, is one
// Blob: IP as an int, OS as a short, the machine's Cpu, the number of per-core records as one
// unsigned byte (at most the first 255 are written), each core, the Memory, UpTime as a Decimal
// and EpochTime as a long. The OS code decides the record types when reading: Linux codes
// (1, 3, 4, 5, 9) read a byte count, Windows (2) a Decimal count, any other code no records.
// A record missing when writing is written as a zero Linux record. Only sent, so it is not in
// the pack registry; Read raises common::util::Exception for a negative or truncated count.
// Const methods may be called concurrently; anything else needs external synchronization.
class SMBasePack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kSMBasePack;
  static constexpr size_t kMaxCores = 255;

  SMBasePack() = default;

  int16_t GetPackType() const override { return kType; }

  int32_t IP = 0;
  int16_t OS = 0;
  std::unique_ptr<Cpu> cpu;  // null when the OS code carries no records
  std::vector<std::unique_ptr<Cpu>> CpuCore;
  std::unique_ptr<Memory> memory;
  int64_t UpTime = 0;
  int64_t EpochTime = 0;

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text, then OS, IP and the number of cores.
  std::string ToString() const override;
};

}  // namespace common::pack
