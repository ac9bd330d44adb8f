/*
 * Computes the 32-bit hashes with zlib and the 64-bit ones with a CRC table built at compile time.
 * The public functions reduce their input to a pointer and a length, and reread the unsigned
 * result as signed.
 */
#include "common/util/hash.h"

#include <zlib.h>

#include <array>
#include <limits>

namespace common::util::hash {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) {
      // For i = 128, seven plain shifts leave 1 and the eighth step gives 0xEDB88320.
      r = (r & 1) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// zlib's crc32 takes a uInt length, so longer inputs are fed in chunks.
uint32_t Crc32(const uint8_t* data, size_t size) {
  return internal::ChunkedCrc32({data, size}, std::numeric_limits<uInt>::max());
}

uint64_t Register64(const uint8_t* data, size_t size) {
  uint64_t r = ~uint64_t{0};
  for (size_t k = 0; k < size; ++k) {
    const uint64_t t = r >> 8;
    const uint32_t entry = kCrcTable[(r ^ data[k]) & 0xFF];
    // For "a" the index is 0xFF ^ 0x61 = 0x9E, whose entry 0x17B7BE43 widens with zeros. An entry
    // with its top bit set also flips the upper 32 bits.
    r = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(entry))) ^ t;
  }
  return ~r;
}

const uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

uint32_t internal::ChunkedCrc32(std::span<const uint8_t> bytes, size_t chunk) {
  // With a null buffer zlib returns its starting value, 0, which is also the result for empty
  // input.
  uLong crc = crc32(0L, Z_NULL, 0);
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    const size_t n = size < chunk ? size : chunk;
    // n is at most chunk, so the cast loses nothing as long as chunk fits in uInt.
    crc = crc32(crc, data, static_cast<uInt>(n));
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

int32_t Hash(std::span<const uint8_t> bytes) {
  return static_cast<int32_t>(Crc32(bytes.data(), bytes.size()));
}

int32_t HashStr(std::string_view text) {
  return static_cast<int32_t>(Crc32(Bytes(text), text.size()));
}

int64_t Hash64(std::span<const uint8_t> bytes) {
  return static_cast<int64_t>(Register64(bytes.data(), bytes.size()));
}

int64_t Hash64Str(std::string_view text) {
  return static_cast<int64_t>(Register64(Bytes(text), text.size()));
}

}  // namespace common::util::hash
