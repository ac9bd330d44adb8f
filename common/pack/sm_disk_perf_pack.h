#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pack/pack.h"

namespace common::pack {

// One mounted disk: space, usage, I/O rates, queue and inode figures. Texts (device, mount
// point, file system, mount options) are HashStr hashes that the text dictionary resolves.
// Written as one Blob of its fields in this order (ints, Decimals, floats and doubles as
// declared); Count is always written as 1. A reader takes the fields from the front of the
// Blob and ignores what follows them; a field that straddles the Blob's end reads as zero bytes
// and one that finds no byte left raises common::util::Exception.
struct DiskPerf {
  int32_t DeviceID = 0;
  int32_t MountPoint = 0;
  int32_t FileSystem = 0;
  int64_t FreeSpace = 0;
  int64_t UsedSpace = 0;
  int64_t TotalSpace = 0;
  float FreePercent = 0;
  float UsedPercent = 0;
  int32_t Blksize = 0;
  double ReadIops = 0;
  double WriteIops = 0;
  double ReadBps = 0;
  double WriteBps = 0;
  float IOPercent = 0;
  int32_t Count = 0;
  float QueueLength = 0;
  int64_t InodeTotal = 0;
  int64_t InodeUsed = 0;
  float InodeUsedPercent = 0;
  int32_t MountOption = 0;

  void Write(io::DataOutputX& out) const;
  void Read(io::DataInputX& in);

  bool operator==(const DiskPerf&) const = default;
};

// The mounted disks of a host (0x3001): OS as a short, a Decimal count, then each DiskPerf as
// its Blob. Only sent, so it is not in the pack registry. A negative count raises
// common::util::Exception.
// Const methods may be called concurrently; anything else needs external synchronization.
class SMDiskPerfPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kSMDiskPerfPack;

  SMDiskPerfPack() = default;

  int16_t GetPackType() const override { return kType; }

  int16_t GetOS() const { return os_; }
  void SetOS(int16_t os) { os_ = os; }
  std::vector<DiskPerf>& Disk() { return disk_; }
  const std::vector<DiskPerf>& Disk() const { return disk_; }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text, "OS=" and the code, and the number of disks.
  std::string ToString() const override;

 private:
  int16_t os_ = 0;
  std::vector<DiskPerf> disk_;
};

inline std::unique_ptr<SMDiskPerfPack> NewSMDiskPerfPack() {
  return std::make_unique<SMDiskPerfPack>();
}

}  // namespace common::pack
