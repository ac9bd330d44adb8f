/*
 * Sorts elapsed times into a fixed histogram and moves its counters over the wire. Add finds the
 * bucket through HitMapIndex, and HitMapTime is the reverse mapping, so the limits and offsets of
 * the two must change together.
 */
#include "common/pack/hit_map_pack1.h"

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {
namespace {
constexpr uint8_t kVersion = 1;
}  // namespace

// Forty buckets of 125 ms are followed by four groups of twenty, each twice as wide as the last. A
// time of 5300 gives 300 / 250 + 40 = 41, whose lower bound is 250 * 41 - 5000 = 5250.
int HitMapPack1::HitMapIndex(int32_t t) {
  if (t < 0) return 0;
  if (t < 5000) return t / 125;
  if (t < 10000) return (t - 5000) / 250 + 40;
  if (t < 20000) return (t - 10000) / 500 + 60;
  if (t < 40000) return (t - 20000) / 1000 + 80;
  if (t < 80000) return (t - 40000) / 2000 + 100;
  return kBuckets - 1;
}

int32_t HitMapPack1::HitMapTime(int i) {
  if (i < 40) return 125 * i;
  if (i < 60) return 250 * i - 5000;
  if (i < 80) return 500 * i - 20000;
  if (i < 100) return 1000 * i - 60000;
  if (i < 120) return 2000 * i - 160000;
  return 80000;
}

void HitMapPack1::Add(int32_t elapsed, bool error) {
  const size_t i = static_cast<size_t>(HitMapIndex(elapsed));
  Hit[i] = hmap::WrappingAdd(Hit[i], 1);
  if (error) Error[i] = hmap::WrappingAdd(Error[i], 1);
}

void HitMapPack1::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(kVersion);
  for (int i = 0; i < kBuckets; ++i) {
    out.WriteShort(static_cast<int16_t>(Hit[static_cast<size_t>(i)]));
    out.WriteShort(static_cast<int16_t>(Error[static_cast<size_t>(i)]));
  }
}

void HitMapPack1::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  if (in.ReadByte() != kVersion) return;
  // Filled aside first, so a read error midway leaves the pack's counters as they were.
  std::array<int32_t, kBuckets> hit{};
  std::array<int32_t, kBuckets> error{};
  for (int i = 0; i < kBuckets; ++i) {
    hit[static_cast<size_t>(i)] = in.ReadUShort();
    error[static_cast<size_t>(i)] = in.ReadUShort();
  }
  Hit = hit;
  Error = error;
}

}  // namespace common::pack
