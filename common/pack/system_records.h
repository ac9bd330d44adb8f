#pragma once

#include <cstdint>

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::pack {

// The processor figures of one machine or one core, written as one Blob of its floats. Read
// raises common::util::Exception when no Blob is left.
// Const methods may be called concurrently; anything else needs external synchronization.
class Cpu {
 public:
  virtual ~Cpu() = default;
  // The used share, 100 minus the idle share.
  virtual float Percent() const = 0;
  virtual void Read(io::DataInputX& in) = 0;
  virtual void Write(io::DataOutputX& out) const = 0;
};

// The memory figures of one machine, written as one Blob (64-bit counts as Decimals, shares as
// Floats). Read raises common::util::Exception when no Blob is left.
// Const methods may be called concurrently; anything else needs external synchronization.
class Memory {
 public:
  virtual ~Memory() = default;
  // The available share (not the used share), as peers read it.
  virtual float Percent() const = 0;
  virtual void Read(io::DataInputX& in) = 0;
  virtual void Write(io::DataOutputX& out) const = 0;
};

// Shares in percent except Irq, which is a fraction of 1; Ctxt per second, NewProcForked a count
// over the interval. Wire order: the fields as declared.
struct CpuLinux final : Cpu {
  float User = 0, System = 0, Idle = 0, Nice = 0, Irq = 0, Softirq = 0, Steal = 0, Iowait = 0;
  float Load1 = 0, Load5 = 0, Load15 = 0, Ctxt = 0, LoadPerCore = 0;
  float ProcsRunning = 0, ProcsBlocked = 0, NewProcForked = 0;

  float Percent() const override { return 100 - Idle; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
};

struct CpuWindow final : Cpu {
  float User = 0, System = 0, Idle = 0, ProcessorQueueLength = 0;
  float C1 = 0, C2 = 0, C3 = 0, DPC = 0, Interrupt = 0;

  float Percent() const override { return 100 - Idle; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
};

// Byte counts; Pused, Pavailable and SwapPused in percent, PageFault per second.
struct MemoryLinux final : Memory {
  int64_t Total = 0, Free = 0, Cached = 0, Used = 0;
  float Pused = 0;
  int64_t Available = 0;
  float Pavailable = 0;
  int64_t Buffers = 0, Shared = 0, SwapUsed = 0;
  float SwapPused = 0;
  int64_t SwapTotal = 0;
  float PageFault = 0;
  int64_t Slab = 0, SReclaimable = 0, SUnreclaim = 0;

  float Percent() const override { return Pavailable; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
};

struct MemoryWindow final : Memory {
  int64_t Total = 0, Free = 0, Cached = 0, Used = 0;
  float Pused = 0;
  int64_t Available = 0;
  float Pavailable = 0;
  float PageFault = 0;
  int64_t SwapUsed = 0;
  float SwapPused = 0;
  int64_t SwapTotal = 0, PoolPagedBytes = 0, PoolNonpagedBytes = 0;

  float Percent() const override { return Pavailable; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
};

}  // namespace common::pack
