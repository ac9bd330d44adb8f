/*
 * Turns the processor and memory records of Linux and Windows hosts into one Blob each and back. A
 * Write fills its own buffer and hands it over as a Blob; the matching Read takes the whole Blob
 * from the stream and then reads the fields from that. No field carries a tag or a name, so
 * position alone tells them apart, and each Read and Write pair must list the same fields in the
 * same order and form.
 */
#include "common/pack/system_records.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {

void CpuLinux::Read(io::DataInputX& in) {
  // Taking the whole Blob first leaves `in` just past the record, even if the Blob holds more
  // bytes than the fields below use.
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  // This order is the wire order and must match the list in Write; a field added to one list alone
  // shifts those after it.
  for (float* f : {&User, &System, &Idle, &Nice, &Irq, &Softirq, &Steal, &Iowait, &Load1, &Load5,
                   &Load15, &Ctxt, &LoadPerCore, &ProcsRunning, &ProcsBlocked, &NewProcForked}) {
    *f = b.ReadFloat();
  }
}

void CpuLinux::Write(io::DataOutputX& out) const {
  // 16 floats of 4 bytes are 64 bytes.
  io::DataOutputX b(64);
  for (float f : {User, System, Idle, Nice, Irq, Softirq, Steal, Iowait, Load1, Load5, Load15, Ctxt,
                  LoadPerCore, ProcsRunning, ProcsBlocked, NewProcForked}) {
    b.WriteFloat(f);
  }
  out.WriteBlob(b.ToByteArray());
}

void CpuWindow::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  for (float* f : {&User, &System, &Idle, &ProcessorQueueLength, &C1, &C2, &C3, &DPC, &Interrupt}) {
    *f = b.ReadFloat();
  }
}

void CpuWindow::Write(io::DataOutputX& out) const {
  // Nine floats of 4 bytes are 36 bytes.
  io::DataOutputX b(36);
  for (float f : {User, System, Idle, ProcessorQueueLength, C1, C2, C3, DPC, Interrupt}) {
    b.WriteFloat(f);
  }
  out.WriteBlob(b.ToByteArray());
}

namespace {

// The fields both memory records begin with, in their wire order.
template <typename M>
void ReadHead(io::DataInputX& b, M& m) {
  // Decimals vary in length and Floats do not, so reading one field in the wrong form misplaces
  // the rest of the record.
  m.Total = b.ReadDecimal();
  m.Free = b.ReadDecimal();
  m.Cached = b.ReadDecimal();
  m.Used = b.ReadDecimal();
  m.Pused = b.ReadFloat();
  m.Available = b.ReadDecimal();
  m.Pavailable = b.ReadFloat();
}

// The mirror of ReadHead. Both are templates because the two records declare these fields
// themselves, not through Memory.
template <typename M>
void WriteHead(io::DataOutputX& b, const M& m) {
  b.WriteDecimal(m.Total).WriteDecimal(m.Free).WriteDecimal(m.Cached).WriteDecimal(m.Used);
  b.WriteFloat(m.Pused).WriteDecimal(m.Available).WriteFloat(m.Pavailable);
}

}  // namespace

void MemoryLinux::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  ReadHead(b, *this);
  Buffers = b.ReadDecimal();
  Shared = b.ReadDecimal();
  SwapUsed = b.ReadDecimal();
  SwapPused = b.ReadFloat();
  SwapTotal = b.ReadDecimal();
  PageFault = b.ReadFloat();
  Slab = b.ReadDecimal();
  SReclaimable = b.ReadDecimal();
  SUnreclaim = b.ReadDecimal();
}

void MemoryLinux::Write(io::DataOutputX& out) const {
  io::DataOutputX b(96);
  WriteHead(b, *this);
  b.WriteDecimal(Buffers).WriteDecimal(Shared).WriteDecimal(SwapUsed).WriteFloat(SwapPused);
  b.WriteDecimal(SwapTotal).WriteFloat(PageFault);
  b.WriteDecimal(Slab).WriteDecimal(SReclaimable).WriteDecimal(SUnreclaim);
  out.WriteBlob(b.ToByteArray());
}

void MemoryWindow::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  ReadHead(b, *this);
  // PageFault comes before the swap fields here but after them in MemoryLinux, so the shared head
  // ends at Pavailable.
  PageFault = b.ReadFloat();
  SwapUsed = b.ReadDecimal();
  SwapPused = b.ReadFloat();
  SwapTotal = b.ReadDecimal();
  PoolPagedBytes = b.ReadDecimal();
  PoolNonpagedBytes = b.ReadDecimal();
}

void MemoryWindow::Write(io::DataOutputX& out) const {
  io::DataOutputX b(80);
  WriteHead(b, *this);
  b.WriteFloat(PageFault).WriteDecimal(SwapUsed).WriteFloat(SwapPused).WriteDecimal(SwapTotal);
  b.WriteDecimal(PoolPagedBytes).WriteDecimal(PoolNonpagedBytes);
  out.WriteBlob(b.ToByteArray());
}

}  // namespace common::pack
