/*
 * Encodes the disk figures of a host as a header, an OS code and a count, followed by one Blob per
 * disk. Within a Blob the fields have no names or tags, so DiskPerf's Write and Read must keep the
 * same order and widths. The pack's own methods handle the count and leave each record to
 * DiskPerf.
 */
#include "common/pack/sm_disk_perf_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"

namespace common::pack {

void DiskPerf::Write(io::DataOutputX& out) const {
  // Collected in a separate buffer because the Blob is written as a whole, with its length ahead
  // of the content.
  io::DataOutputX rec;
  rec.WriteInt(DeviceID).WriteInt(MountPoint).WriteInt(FileSystem);
  rec.WriteDecimal(FreeSpace).WriteDecimal(UsedSpace).WriteDecimal(TotalSpace);
  rec.WriteFloat(FreePercent).WriteFloat(UsedPercent).WriteInt(Blksize);
  rec.WriteDouble(ReadIops).WriteDouble(WriteIops).WriteDouble(ReadBps).WriteDouble(WriteBps);
  // Peers expect 1 here whatever the record holds.
  rec.WriteFloat(IOPercent).WriteInt(1).WriteFloat(QueueLength);
  rec.WriteDecimal(InodeTotal).WriteDecimal(InodeUsed);
  rec.WriteFloat(InodeUsedPercent).WriteInt(MountOption);
  out.WriteBlob(rec.ToByteArray());
}

void DiskPerf::Read(io::DataInputX& in) {
  // Taking the whole Blob moves `in` to the next record, however many of its bytes are used below.
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX rec(blob);
  DeviceID = rec.ReadInt();
  MountPoint = rec.ReadInt();
  FileSystem = rec.ReadInt();
  FreeSpace = rec.ReadDecimal();
  UsedSpace = rec.ReadDecimal();
  TotalSpace = rec.ReadDecimal();
  FreePercent = rec.ReadFloat();
  UsedPercent = rec.ReadFloat();
  Blksize = rec.ReadInt();
  ReadIops = rec.ReadDouble();
  WriteIops = rec.ReadDouble();
  ReadBps = rec.ReadDouble();
  WriteBps = rec.ReadDouble();
  IOPercent = rec.ReadFloat();
  // Keeps what the sender wrote. A record with Count 0 therefore comes back with 1 and no longer
  // compares equal to its source.
  Count = rec.ReadInt();
  QueueLength = rec.ReadFloat();
  InodeTotal = rec.ReadDecimal();
  InodeUsed = rec.ReadDecimal();
  InodeUsedPercent = rec.ReadFloat();
  MountOption = rec.ReadInt();
}

void SMDiskPerfPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  os_ = in.ReadShort();
  const int64_t n = in.ReadDecimal();
  // Checked before the list is cleared, so a negative count leaves the earlier disks in place,
  // although the header and OS are already replaced.
  if (n < 0) {
    throw util::Exception("SMDiskPerfPack record count is negative: " + std::to_string(n));
  }
  disk_.clear();
  // Every record takes at least its Blob's length byte.
  disk_.reserve(value::ReserveHint(n, in.Available(), 1));
  for (int64_t i = 0; i < n; ++i) {
    // The record is added first and filled in place, so if its Blob fails to decode, a partly read
    // disk stays at the end of the list.
    disk_.emplace_back().Read(in);
  }
}

void SMDiskPerfPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteShort(os_).WriteDecimal(static_cast<int64_t>(disk_.size()));
  for (const DiskPerf& d : disk_) {
    d.Write(out);
  }
}

std::string SMDiskPerfPack::ToString() const {
  return "SMDiskPerfPack" + AbstractPack::ToString() + "OS=" + std::to_string(os_) +
         " disks=" + std::to_string(disk_.size());
}

}  // namespace common::pack
