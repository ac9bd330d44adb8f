#pragma once

#include <cstdint>
#include <string>

#include "common/pack/pack.h"

namespace common::pack {

// The record of one Kubernetes node (0x1706): the header, the version byte 1, then one Blob of
// HostIp as an int, Starttime as a long, then SysCores, SysMem, ListenPort, ContainerKey and a
// reserved 0 as Decimals; the Blob's order differs from the field order. A reader ignores the
// version byte, the reserved value and whatever follows it in the Blob. Only sent, so it is not
// in the pack registry; Read raises common::util::Exception when the Blob is missing.
// Const methods may be called concurrently; anything else needs external synchronization.
class KubeNodePack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kKubeNodePack;

  KubeNodePack() = default;

  int16_t GetPackType() const override { return kType; }

  int32_t HostIp = 0;
  int32_t ListenPort = 0;
  int64_t Starttime = 0;
  int32_t SysCores = 0;
  int64_t SysMem = 0;
  int32_t ContainerKey = 0;

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text and the fields.
  std::string ToString() const override;
};

}  // namespace common::pack
