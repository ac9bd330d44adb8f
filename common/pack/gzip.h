#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/io/bytes.h"

namespace common::pack {

// One gzip member (RFC 1952) holding the bytes, compressed at zlib's default level.
// Raises common::util::Exception only if zlib itself fails.
io::Bytes GzipCompress(std::span<const uint8_t> bytes);

// The bytes of a gzip stream, decompressed. Raises common::util::Exception for a stream that is
// not gzip, is corrupt or cut short, or would decompress to more than max_bytes (so a
// compression bomb costs at most max_bytes of memory).
io::Bytes GzipDecompress(std::span<const uint8_t> gzip, size_t max_bytes);

}  // namespace common::pack
