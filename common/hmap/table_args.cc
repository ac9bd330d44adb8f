#include "common/hmap/table_args.h"

#include <fmt/format.h>

#include <limits>

#include "common/util/error.h"

namespace common::hmap {

void CheckTableArgs(int64_t capacity, float load_factor) {
  if (capacity < 0) {
    throw util::Exception(fmt::format("Capacity Error: {}", capacity));
  }
  if (!(load_factor > 0)) {
    throw util::Exception(fmt::format("Load Count Error: {:.6f}", load_factor));
  }
}

int64_t ThresholdFor(size_t buckets, float load_factor) {
  const float product = static_cast<float>(buckets) * load_factor;
  // 2^63 is exact in float; anything at or above it does not fit.
  if (!(product < 9223372036854775808.0f)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(product);
}

}  // namespace common::hmap
