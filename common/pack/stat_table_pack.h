#pragma once

#include <cstdint>

#include "common/hmap/int_int_linked_map.h"
#include "common/pack/pack.h"

namespace common::pack {

// A bounded table of counts by a 32-bit key: a Decimal count, then per entry in the table's
// order the key and the count as ints (not the map's own Decimal form). Read puts every pair
// into the table: a repeated key keeps its first place and takes the later count, and past the
// maximum the oldest entries are evicted. A negative count reads no pairs.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatTablePack : public AbstractPack {
 public:
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text.
  std::string ToString() const override { return AbstractPack::ToString(); }

 protected:
  explicit StatTablePack(int64_t max) { table_.SetMax(max); }

  hmap::IntIntLinkedMap table_;
};

// Requests per remote IPv4 address (0x1100), at most 10000 addresses.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatRemoteIpPack final : public StatTablePack {
 public:
  static constexpr int16_t kType = kStatRemoteIpPack;
  StatRemoteIpPack() : StatTablePack(10000) {}
  int16_t GetPackType() const override { return kType; }
  hmap::IntIntLinkedMap& IpTable() { return table_; }
  const hmap::IntIntLinkedMap& IpTable() const { return table_; }
};

// Requests per user-agent hash (0x1200), at most 500 user agents.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatUserAgentPack final : public StatTablePack {
 public:
  static constexpr int16_t kType = kStatUserAgentPack;
  StatUserAgentPack() : StatTablePack(500) {}
  int16_t GetPackType() const override { return kType; }
  hmap::IntIntLinkedMap& UserAgents() { return table_; }
  const hmap::IntIntLinkedMap& UserAgents() const { return table_; }
};

}  // namespace common::pack
