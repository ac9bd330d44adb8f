#include "common/pack/system_records.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {

void CpuLinux::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  for (float* f : {&User, &System, &Idle, &Nice, &Irq, &Softirq, &Steal, &Iowait, &Load1, &Load5,
                   &Load15, &Ctxt, &LoadPerCore, &ProcsRunning, &ProcsBlocked, &NewProcForked}) {
    *f = b.ReadFloat();
  }
}

void CpuLinux::Write(io::DataOutputX& out) const {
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
  io::DataOutputX b(36);
  for (float f : {User, System, Idle, ProcessorQueueLength, C1, C2, C3, DPC, Interrupt}) {
    b.WriteFloat(f);
  }
  out.WriteBlob(b.ToByteArray());
}

void MemoryLinux::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  Total = b.ReadDecimal();
  Free = b.ReadDecimal();
  Cached = b.ReadDecimal();
  Used = b.ReadDecimal();
  Pused = b.ReadFloat();
  Available = b.ReadDecimal();
  Pavailable = b.ReadFloat();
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
  b.WriteDecimal(Total).WriteDecimal(Free).WriteDecimal(Cached).WriteDecimal(Used);
  b.WriteFloat(Pused).WriteDecimal(Available).WriteFloat(Pavailable);
  b.WriteDecimal(Buffers).WriteDecimal(Shared).WriteDecimal(SwapUsed).WriteFloat(SwapPused);
  b.WriteDecimal(SwapTotal).WriteFloat(PageFault);
  b.WriteDecimal(Slab).WriteDecimal(SReclaimable).WriteDecimal(SUnreclaim);
  out.WriteBlob(b.ToByteArray());
}

void MemoryWindow::Read(io::DataInputX& in) {
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  Total = b.ReadDecimal();
  Free = b.ReadDecimal();
  Cached = b.ReadDecimal();
  Used = b.ReadDecimal();
  Pused = b.ReadFloat();
  Available = b.ReadDecimal();
  Pavailable = b.ReadFloat();
  PageFault = b.ReadFloat();
  SwapUsed = b.ReadDecimal();
  SwapPused = b.ReadFloat();
  SwapTotal = b.ReadDecimal();
  PoolPagedBytes = b.ReadDecimal();
  PoolNonpagedBytes = b.ReadDecimal();
}

void MemoryWindow::Write(io::DataOutputX& out) const {
  io::DataOutputX b(80);
  b.WriteDecimal(Total).WriteDecimal(Free).WriteDecimal(Cached).WriteDecimal(Used);
  b.WriteFloat(Pused).WriteDecimal(Available).WriteFloat(Pavailable).WriteFloat(PageFault);
  b.WriteDecimal(SwapUsed).WriteFloat(SwapPused).WriteDecimal(SwapTotal);
  b.WriteDecimal(PoolPagedBytes).WriteDecimal(PoolNonpagedBytes);
  out.WriteBlob(b.ToByteArray());
}

}  // namespace common::pack
