#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace common::io {

// The byte-buffer type of the whole system: Blobs, raw and length-prefixed byte strings, encoded
// packs and frames are Bytes; texts are std::string. Functions that only look at bytes take a
// std::span<const uint8_t>, which a Bytes converts to.
using Bytes = std::vector<uint8_t>;

// Unchecked loads and stores in network (big-endian) or little-endian order.
// REQUIRES: p points at as many accessible bytes as the width.
inline uint16_t LoadBigEndian16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_bswap16(v);
}
inline uint32_t LoadBigEndian24(const uint8_t* p) {
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}
inline uint32_t LoadBigEndian32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_bswap32(v);
}
inline uint64_t LoadBigEndian40(const uint8_t* p) {
  return uint64_t{p[0]} << 32 | LoadBigEndian32(p + 1);
}
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_bswap64(v);
}
inline uint16_t LoadLittleEndian16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void StoreBigEndian16(uint8_t* p, uint16_t v) {
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, sizeof(v));
}
inline void StoreBigEndian24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof(v));
}
inline void StoreBigEndian40(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v >> 32);
  StoreBigEndian32(p + 1, static_cast<uint32_t>(v));
}
inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof(v));
}

// Sign-extends the low `bits` bits of v. REQUIRES: 0 < bits <= 64.
inline int64_t SignExtend(uint64_t v, int bits) {
  return static_cast<int64_t>(v << (64 - bits)) >> (64 - bits);
}

namespace internal {
// Raises common::util::Exception naming the function, the width, the index and the array size.
[[noreturn]] void RaiseOutOfRange(const char* function, size_t width, size_t pos, size_t size);

inline void CheckRange(const char* function, size_t width, size_t pos, size_t size) {
  if (pos > size || size - pos < width) [[unlikely]] {
    RaiseOutOfRange(function, width, pos, size);
  }
}
}  // namespace internal

// Free functions that read or write one number at an index of a byte array, big-endian unless
// named Little. Each raises common::util::Exception when the number's bytes do not all lie
// within the array; nothing is written then.

inline int16_t ToShort(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToShort", 2, pos, b.size());
  return static_cast<int16_t>(LoadBigEndian16(b.data() + pos));
}
inline uint16_t ToUShort(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToUShort", 2, pos, b.size());
  return LoadBigEndian16(b.data() + pos);
}
inline int16_t ToShortLittle(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToShortLittle", 2, pos, b.size());
  return static_cast<int16_t>(LoadLittleEndian16(b.data() + pos));
}
inline uint16_t ToUshortLittle(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToUshortLittle", 2, pos, b.size());
  return LoadLittleEndian16(b.data() + pos);
}
// Bit 23 is extended into the upper bits.
inline int32_t ToInt3(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToInt3", 3, pos, b.size());
  return static_cast<int32_t>(SignExtend(LoadBigEndian24(b.data() + pos), 24));
}
inline int32_t ToInt(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToInt", 4, pos, b.size());
  return static_cast<int32_t>(LoadBigEndian32(b.data() + pos));
}
inline uint32_t ToUint(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToUint", 4, pos, b.size());
  return LoadBigEndian32(b.data() + pos);
}
inline int32_t ToIntLittle(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToIntLittle", 4, pos, b.size());
  return static_cast<int32_t>(LoadLittleEndian32(b.data() + pos));
}
inline uint32_t ToUintLittle(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToUintLittle", 4, pos, b.size());
  return LoadLittleEndian32(b.data() + pos);
}
// Bit 39 is extended into the upper bits.
inline int64_t ToLong5(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToLong5", 5, pos, b.size());
  return SignExtend(LoadBigEndian40(b.data() + pos), 40);
}
inline int64_t ToLong(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToLong", 8, pos, b.size());
  return static_cast<int64_t>(LoadBigEndian64(b.data() + pos));
}
// IEEE-754 bits, big-endian; NaN payloads are kept.
inline float ToFloat(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToFloat", 4, pos, b.size());
  return std::bit_cast<float>(LoadBigEndian32(b.data() + pos));
}
inline double ToDouble(std::span<const uint8_t> b, size_t pos) {
  internal::CheckRange("ToDouble", 8, pos, b.size());
  return std::bit_cast<double>(LoadBigEndian64(b.data() + pos));
}

inline void SetBytesShort(std::span<uint8_t> b, size_t pos, int16_t v) {
  internal::CheckRange("SetBytesShort", 2, pos, b.size());
  StoreBigEndian16(b.data() + pos, static_cast<uint16_t>(v));
}
// Writes the low 24 bits of v.
inline void SetBytesInt3(std::span<uint8_t> b, size_t pos, int32_t v) {
  internal::CheckRange("SetBytesInt3", 3, pos, b.size());
  StoreBigEndian24(b.data() + pos, static_cast<uint32_t>(v));
}
inline void SetBytesInt(std::span<uint8_t> b, size_t pos, int32_t v) {
  internal::CheckRange("SetBytesInt", 4, pos, b.size());
  StoreBigEndian32(b.data() + pos, static_cast<uint32_t>(v));
}
// Writes the low 40 bits of v.
inline void SetBytesLong5(std::span<uint8_t> b, size_t pos, int64_t v) {
  internal::CheckRange("SetBytesLong5", 5, pos, b.size());
  StoreBigEndian40(b.data() + pos, static_cast<uint64_t>(v));
}
inline void SetBytesLong(std::span<uint8_t> b, size_t pos, int64_t v) {
  internal::CheckRange("SetBytesLong", 8, pos, b.size());
  StoreBigEndian64(b.data() + pos, static_cast<uint64_t>(v));
}

inline std::array<uint8_t, 2> ToBytesShort(int16_t v) {
  std::array<uint8_t, 2> b;
  StoreBigEndian16(b.data(), static_cast<uint16_t>(v));
  return b;
}
inline std::array<uint8_t, 2> ToBytesUShort(uint16_t v) {
  std::array<uint8_t, 2> b;
  StoreBigEndian16(b.data(), v);
  return b;
}
inline std::array<uint8_t, 3> ToBytesInt3(int32_t v) {
  std::array<uint8_t, 3> b;
  StoreBigEndian24(b.data(), static_cast<uint32_t>(v));
  return b;
}
inline std::array<uint8_t, 4> ToBytesInt(int32_t v) {
  std::array<uint8_t, 4> b;
  StoreBigEndian32(b.data(), static_cast<uint32_t>(v));
  return b;
}
inline std::array<uint8_t, 5> ToBytesLong5(int64_t v) {
  std::array<uint8_t, 5> b;
  StoreBigEndian40(b.data(), static_cast<uint64_t>(v));
  return b;
}
inline std::array<uint8_t, 8> ToBytesLong(int64_t v) {
  std::array<uint8_t, 8> b;
  StoreBigEndian64(b.data(), static_cast<uint64_t>(v));
  return b;
}
inline std::array<uint8_t, 4> ToBytesFloat(float v) {
  std::array<uint8_t, 4> b;
  StoreBigEndian32(b.data(), std::bit_cast<uint32_t>(v));
  return b;
}
inline std::array<uint8_t, 8> ToBytesDouble(double v) {
  std::array<uint8_t, 8> b;
  StoreBigEndian64(b.data(), std::bit_cast<uint64_t>(v));
  return b;
}
inline std::array<uint8_t, 1> ToBytesBool(bool v) { return {static_cast<uint8_t>(v ? 1 : 0)}; }

}  // namespace common::io
