#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/pack/pack.h"

namespace common::pack {

// A response-time histogram (0x1501): 120 buckets of requests and of failed requests, widening
// from 125 ms to 2 s, the last open-ended. On the wire a version byte 1, then per bucket the
// two counters' low 16 bits as shorts, read back unsigned. A reader given another version reads
// nothing more and keeps its counters.
// Const methods may be called concurrently; anything else needs external synchronization.
class HitMapPack1 final : public AbstractPack {
 public:
  static constexpr int16_t kType = kHitMapPack1;
  static constexpr int kBuckets = 120;

  HitMapPack1() = default;

  int16_t GetPackType() const override { return kType; }

  // Counts one request in the bucket of `elapsed` ms; counters wrap.
  void Add(int32_t elapsed, bool error);
  // The bucket of an elapsed time; a negative time counts in bucket 0.
  static int HitMapIndex(int32_t elapsed);
  // The lower bound in ms of a bucket; 80000 from 120 on.
  static int32_t HitMapTime(int index);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text.
  std::string ToString() const override { return AbstractPack::ToString(); }

  // Fixed at kBuckets counters each: Write and Add index them by bucket.
  std::array<int32_t, kBuckets> Hit{};
  std::array<int32_t, kBuckets> Error{};
};

}  // namespace common::pack
