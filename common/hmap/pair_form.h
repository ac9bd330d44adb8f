#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::hmap {

// The byte form of the integer-to-integer maps: Decimal of the count, then Decimal key and
// Decimal value of every pair, each widened with its sign. An empty map is the one byte 00.

void WritePairs(io::DataOutputX& out, const std::vector<std::pair<int32_t, int32_t>>& pairs);

// Reads the form and calls put(key, value) for every pair, in order, each keeping the low 32
// bits of what was read. A negative count reads nothing. Input that ends before the announced
// pairs raises the reader's common::util::Exception after the pairs read before were put.
template <typename Put>
void ReadPairs(io::DataInputX& in, Put&& put) {
  const int64_t count = in.ReadDecimal();
  // Each pair takes at least two bytes, so once more pairs are asked for than that, a read that
  // begins at the end comes within this bound: it raises, or, with a reader that never raises
  // there, the announced count cannot make up pairs beyond the input.
  const int64_t bound = in.Available() / 2 + 1;
  for (int64_t i = 0; i < count && i < bound; ++i) {
    const int64_t key = in.ReadDecimal();
    const int64_t value = in.ReadDecimal();
    put(static_cast<int32_t>(key), static_cast<int32_t>(value));
  }
}

}  // namespace common::hmap
