#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/pack/pack.h"
#include "common/value/map_value.h"

namespace common::pack {

// A server's description (0x6500), the one pack without a header on the wire: Version as int3
// (its low 24 bits, read back sign-extended), Port, UpTime and KeepTime as Decimals, ServerName
// as Text, then Attr as a map body (a Decimal count and the entries, no type code), which the
// reader reads back in that same form. Host does not travel. The header fields are kept but
// neither written nor read.
// Const methods may be called concurrently; anything else needs external synchronization.
class ServerInfoPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kServerInfoPack;

  // UpTime is the library clock's now; KeepTime 10000; Attr empty.
  ServerInfoPack();

  int16_t GetPackType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

  int32_t Version = 0;
  std::string Host;
  int64_t Port = 0;
  std::string ServerName;
  int64_t UpTime = 0;
  // Absent is written as the empty map.
  std::shared_ptr<value::MapValue> Attr = value::NewMapValue();
  int64_t KeepTime = 10000;
};

inline std::unique_ptr<ServerInfoPack> NewServerInfoPack() {
  return std::make_unique<ServerInfoPack>();
}

}  // namespace common::pack
