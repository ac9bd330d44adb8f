#pragma once

#include <cstdint>

namespace common::hmap {

// 32-bit two's complement sum that wraps instead of overflowing.
inline int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The hash of an integer pair: both widened with their sign, combined by XOR.
inline uint64_t PairHash(int32_t key, int32_t value) {
  return static_cast<uint64_t>(static_cast<int64_t>(key)) ^
         static_cast<uint64_t>(static_cast<int64_t>(value));
}

}  // namespace common::hmap
