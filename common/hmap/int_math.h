#pragma once

#include <cstdint>

namespace common::hmap {

// 32-bit two's complement sum that wraps instead of overflowing.
inline int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// 64-bit two's complement sum, difference and product that wrap instead of overflowing.
inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrappingMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int32_t WrappingMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating division; the one quotient that overflows (INT64_MIN / -1) wraps to INT64_MIN.
inline int64_t WrappingDiv(int64_t a, int64_t b) {
  return b == -1 ? WrappingSub(0, a) : a / b;
}

// The low 32 bits of a decoded 64-bit field that the record keeps as a 32-bit int (wraps as a
// peer's int cast does).
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(v); }

// The hash of an integer pair: both widened with their sign, combined by XOR.
inline uint64_t PairHash(int32_t key, int32_t value) {
  return static_cast<uint64_t>(static_cast<int64_t>(key)) ^
         static_cast<uint64_t>(static_cast<int64_t>(value));
}

}  // namespace common::hmap
