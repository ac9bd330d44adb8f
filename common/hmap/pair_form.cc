/*
 * Writes the count first, then each key and value in vector order, as ReadPairs consumes them.
 */
#include "common/hmap/pair_form.h"

namespace common::hmap {

void WritePairs(io::DataOutputX& out, const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  out.WriteDecimal(static_cast<int64_t>(pairs.size()));
  for (const auto& [key, value] : pairs) out.WriteDecimal(key).WriteDecimal(value);
}

}  // namespace common::hmap
