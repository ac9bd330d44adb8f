/*
 * Packs the fields of a node record into a nested Blob behind the pack header, and unpacks them
 * again. The Blob has no field names, so Read and Write must keep the same order and the same
 * number forms.
 */
#include "common/pack/kube_node_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {
namespace {
constexpr uint8_t kVersion = 1;
}  // namespace

void KubeNodePack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  in.ReadByte();
  // Taking the whole Blob first moves the outer reader past it, however much of its content is
  // used below.
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  HostIp = b.ReadInt();
  Starttime = b.ReadLong();
  // A Decimal is read as 64 bits, and the cast keeps the low 32 for this field.
  SysCores = static_cast<int32_t>(b.ReadDecimal());
  SysMem = b.ReadDecimal();
  ListenPort = static_cast<int32_t>(b.ReadDecimal());
  ContainerKey = static_cast<int32_t>(b.ReadDecimal());
  b.ReadDecimal();
}

void KubeNodePack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(kVersion);
  io::DataOutputX b(40);
  b.WriteInt(HostIp).WriteLong(Starttime).WriteDecimal(SysCores).WriteDecimal(SysMem);
  b.WriteDecimal(ListenPort).WriteDecimal(ContainerKey).WriteDecimal(0);
  out.WriteBlob(b.ToByteArray());
}

std::string KubeNodePack::ToString() const {
  // HostIp appears as a plain signed number, not in dotted form.
  return "KubeNodePack" + AbstractPack::ToString() + "HostIp=" + std::to_string(HostIp) +
         " ListenPort=" + std::to_string(ListenPort) + " Starttime=" + std::to_string(Starttime) +
         " SysCores=" + std::to_string(SysCores) + " SysMem=" + std::to_string(SysMem) +
         " ContainerKey=" + std::to_string(ContainerKey);
}

}  // namespace common::pack
