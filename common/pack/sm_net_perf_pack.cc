/*
 * Turns a host's network interface list into bytes and back. The pack writes the common header, OS
 * and a Decimal count, then has each interface append itself as one Blob; Read takes them in the
 * same sequence. Both directions must be changed together, since no field carries a tag.
 */
#include "common/pack/sm_net_perf_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"

namespace common::pack {

void NetPerf::Read(io::DataInputX& in) {
  // Taking the whole Blob first keeps the outer stream aligned: bytes a sender adds behind the
  // totals are dropped with it, and the next record starts where it should.
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  Desc = b.ReadInt();
  b.ReadBlob(IP);
  b.ReadText(HwAddr);
  for (double* d : {&TrafficIn, &TrafficOut, &PacketIn, &PacketOut, &ErrorOut, &ErrorIn,
                    &DroppedOut, &DroppedIn}) {
    *d = b.ReadDouble();
  }
  Count = b.ReadInt();
  TrafficInAcct = b.ReadLong();
  TrafficOutAcct = b.ReadLong();
}

void NetPerf::Write(io::DataOutputX& out) const {
  io::DataOutputX b(96 + IP.size() + HwAddr.size());
  b.WriteInt(Desc).WriteBlob(IP).WriteText(HwAddr);
  for (double d :
       {TrafficIn, TrafficOut, PacketIn, PacketOut, ErrorOut, ErrorIn, DroppedOut, DroppedIn}) {
    b.WriteDouble(d);
  }
  b.WriteInt(1).WriteLong(TrafficInAcct).WriteLong(TrafficOutAcct);
  out.WriteBlob(b.ToByteArray());
}

void SMNetPerfPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  OS = in.ReadShort();
  const int64_t n = in.ReadDecimal();
  if (n < 0) {
    throw util::Exception("SMNetPerfPack interface count is negative: " + std::to_string(n));
  }
  // Reading into a used pack replaces its interfaces.
  Net.clear();
  Net.reserve(value::ReserveHint(n, in.Available(), 1));
  for (int64_t i = 0; i < n; ++i) {
    Net.emplace_back().Read(in);
  }
}

void SMNetPerfPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteShort(OS).WriteDecimal(static_cast<int64_t>(Net.size()));
  for (const NetPerf& n : Net) {
    n.Write(out);
  }
}

std::string SMNetPerfPack::ToString() const {
  return "SMNetPerfPack" + AbstractPack::ToString() + "OS=" + std::to_string(OS) +
         " interfaces=" + std::to_string(Net.size());
}

}  // namespace common::pack
