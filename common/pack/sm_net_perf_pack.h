#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/io/bytes.h"
#include "common/pack/pack.h"

namespace common::pack {

// One network interface: Desc is the HashStr of its name (the text dictionary resolves it), IP
// its IPv4 addresses as 4 big-endian bytes each, rates in bits or events per second and the byte
// totals. Written as one Blob: Desc, IP as a Blob, HwAddr, the eight doubles in declared order,
// the int 1 in the place of Count (peers expect it whatever the record holds), then the two
// totals as longs. A reader takes the fields from the front of the Blob.
struct NetPerf {
  int32_t Desc = 0;
  io::Bytes IP;
  std::string HwAddr;
  double TrafficIn = 0, TrafficOut = 0, PacketIn = 0, PacketOut = 0;
  double ErrorOut = 0, ErrorIn = 0, DroppedOut = 0, DroppedIn = 0;
  int32_t Count = 0;
  int64_t TrafficInAcct = 0, TrafficOutAcct = 0;

  void Read(io::DataInputX& in);
  void Write(io::DataOutputX& out) const;

  bool operator==(const NetPerf&) const = default;
};

// The network interfaces of a host (0x3002): the header, OS as a short, a Decimal count and each
// NetPerf, with no enclosing Blob. Only sent, so it is not in the pack registry; Read raises
// common::util::Exception for a negative count or a missing record.
// Const methods may be called concurrently; anything else needs external synchronization.
class SMNetPerfPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kSMNetPerfPack;

  SMNetPerfPack() = default;

  int16_t GetPackType() const override { return kType; }

  int16_t OS = 0;
  std::vector<NetPerf> Net;

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text, OS and the number of interfaces.
  std::string ToString() const override;
};

}  // namespace common::pack
