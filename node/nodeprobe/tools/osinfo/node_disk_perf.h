#pragma once

#include <cstdint>
#include <string>

namespace nodeprobe::osinfo {

// One mounted file system of the host, as the disks answer reports it; the JSON keys equal the
// field names, in this order. The mount and space figures come from the disks handler; the rate
// figures (IOPercent, QueueLength, ReadBps, ReadIops, WriteBps, WriteIops) from
// ParseNativeDiskIO, which matches statistics lines by DeviceID ("major:minor" in decimal).
struct NodeDiskPerf {
  std::string Device;
  std::string DeviceID;
  std::string MountPoint;
  std::string FileSystem;
  int64_t Major = 0;
  int64_t Minor = 0;
  std::string Type;
  int64_t Inodes = 0;
  int64_t InodesFree = 0;
  int64_t Capacity = 0;
  int64_t Free = 0;
  int64_t Available = 0;
  float AvailablePercent = 0;
  int64_t UsedSpace = 0;
  float FreePercent = 0;
  float UsedPercent = 0;
  int32_t Blksize = 0;
  float IOPercent = 0;
  float QueueLength = 0;
  double ReadBps = 0;
  double ReadIops = 0;
  int64_t InodeTotal = 0;
  int64_t InodeUsed = 0;
  float InodeUsedPercent = 0;
  double WriteBps = 0;
  double WriteIops = 0;
};

// The raw totals of one block device at one call, kept only in the rate cache. DeviceID is the
// kernel's device name (sda), not the device number; MajorMinor is never filled.
struct NodeDiskIORaw {
  std::string DeviceID;
  std::string MajorMinor;
  int64_t ReadIoCount = 0;
  int64_t ReadIoByteCount = 0;
  int64_t WriteIoCount = 0;
  int64_t WriteIoByteCount = 0;
  int64_t Timestamp = 0;  // Unix nanoseconds of the call
  int64_t IoMillis = 0;
  int64_t AvgQSize = 0;   // weighted milliseconds doing I/O
  int64_t Guestjiff = 0;  // host uptime in hundredths of a second at the call
};

}  // namespace nodeprobe::osinfo
