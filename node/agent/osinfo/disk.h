#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "node/agent/osinfo/host.h"

namespace agent::osinfo {

inline constexpr size_t kMaxDisks = 30;

// One reported mount: space and inodes from statfs, rates from /proc/diskstats.
struct DiskPerf {
  std::string DeviceID, MajorMinor, MountPoint, FileSystem;
  uint64_t FreeSpace = 0, UsedSpace = 0;
  float FreePercent = 0, UsedPercent = 0;
  uint64_t TotalSpace = 0;
  int32_t Blksize = 0;
  double ReadIops = 0, WriteIops = 0, ReadBps = 0, WriteBps = 0;
  float IOPercent = 0, QueueLength = 0;
  int64_t InodeTotal = 0, InodeUsed = 0;
  float InodeUsedPercent = 0;
  std::string MountOption;
};

// Whether mounts of this file system type are reported.
bool IsReportedFileSystem(std::string_view type);

// The first kMaxDisks reportable mounts of <root>/proc/self/mountinfo, in file order, with their
// statfs figures and no rates. Mounts stacked on their parent's mount point are left out. The
// type and source are found after the "-" separator, so any number of optional fields is read.
// Fails when the file cannot be read.
[[nodiscard]] base::Result<std::vector<DiskPerf>> ReadMounts(Host& host);

// The mounts with their rates (ParseNativeDiskIO); when the mount table or the statistics cannot
// be read, or no mount is left, it sleeps a second and reads once more, returning what that
// gives.
std::vector<DiskPerf> GetDisk(Host& host);

}  // namespace agent::osinfo
