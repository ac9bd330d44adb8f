#pragma once

#include <cstdint>
#include <string>

#include "common/io/bytes.h"
#include "common/pack/pack.h"

namespace common::pack {

// User bits of a realtime-user count (0x0F00): one opaque Blob.
// Const methods may be called concurrently; anything else needs external synchronization.
class RealtimeUserPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kRealtimeUserPack;
  int16_t GetPackType() const override { return kType; }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

  io::Bytes Logbits;
};

}  // namespace common::pack
