#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace common::util::hash {

// Text and byte hashes that peers recompute bit for bit: object ids, map key hashes, tag hashes
// and access-key hashes travel on the wire. All four are pure and thread-safe.

// The reflected CRC-32 (polynomial 0xEDB88320, as in gzip and PNG) of the bytes, its 32 bits read
// as two's complement. The empty input gives 0.
int32_t Hash(std::span<const uint8_t> bytes);

// Hash of the text's bytes, taken as they are (texts are UTF-8 byte strings).
int32_t HashStr(std::string_view text);

// A 64-bit register hash over the CRC-32 table: each table entry is widened with its sign before
// it is mixed in, so neither the result nor its low half is the CRC-32. The empty input gives 0.
int64_t Hash64(std::span<const uint8_t> bytes);

// Hash64 of the text's bytes.
int64_t Hash64Str(std::string_view text);

namespace internal {
// The CRC-32 of `bytes` fed to zlib `chunk` bytes at a time (Hash feeds it chunks of zlib's
// largest length). REQUIRES: chunk > 0.
uint32_t ChunkedCrc32(std::span<const uint8_t> bytes, size_t chunk);
}  // namespace internal

}  // namespace common::util::hash
