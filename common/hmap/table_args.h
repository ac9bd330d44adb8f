#pragma once

#include <cstddef>
#include <cstdint>

namespace common::hmap {

inline constexpr int64_t kDefaultCapacity = 101;
inline constexpr float kDefaultLoadFactor = 0.75f;

// Throws common::util::Exception "Capacity Error: <capacity>" for a negative capacity and
// "Load Count Error: <factor with six decimals>" for a load factor that is not above 0 (NaN
// included).
void CheckTableArgs(int64_t capacity, float load_factor);

// The bucket count for a checked capacity: the capacity itself, or 1 for 0.
inline size_t InitialBuckets(int64_t capacity) {
  return capacity == 0 ? 1 : static_cast<size_t>(capacity);
}

// The count at which a table of `buckets` grows: the product taken in 32-bit float and
// truncated. Products beyond the 64-bit range saturate, so such a table never grows.
int64_t ThresholdFor(size_t buckets, float load_factor);

}  // namespace common::hmap
