/*
 * Compresses and decompresses whole buffers through zlib's streaming interface. Both functions
 * feed input in steps that fit zlib's 32-bit counters, let the output buffer grow as needed and
 * trim it to the bytes produced at the end. Once initialized, the zlib state is released on the
 * normal way out and before each exception raised for a zlib result or the size limit.
 */
#include "common/pack/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "common/util/error.h"

namespace common::pack {
namespace {

// 15 window bits plus 16 selects the gzip wrapper in zlib.
constexpr int kGzipWindowBits = 15 + 16;
// The least room offered to each deflate call, and the first size of the decompression buffer
// unless max_bytes is smaller.
constexpr size_t kChunk = 64 * 1024;
// zlib counts in 32-bit units; larger inputs are fed in steps of at most this size.
constexpr size_t kMaxStep = std::numeric_limits<uInt>::max();

[[noreturn]] void RaiseZlib(const char* what, int code, const z_stream& zs) {
  throw util::Exception(std::string("gzip ") + what + " failed (" + std::to_string(code) +
                        (zs.msg != nullptr ? std::string(": ") + zs.msg : std::string()) + ")");
}

}  // namespace

io::Bytes GzipCompress(std::span<const uint8_t> bytes) {
  z_stream zs{};
  int rc = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                        Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    RaiseZlib("deflateInit2", rc, zs);
  }
  io::Bytes out(deflateBound(&zs, static_cast<uLong>(std::min(bytes.size(), kMaxStep))));
  size_t produced = 0;
  size_t consumed = 0;
  // The body runs once even for empty input: consumed equals the size at once, Z_FINISH is passed,
  // and a complete member with no content comes out.
  do {
    const size_t step = std::min(bytes.size() - consumed, kMaxStep);
    // The cast only satisfies zlib's non-const pointer type; deflate does not write to its input.
    zs.next_in = const_cast<Bytef*>(bytes.data() + consumed);
    zs.avail_in = static_cast<uInt>(step);
    consumed += step;
    const int flush = consumed == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means zlib may hold more, so deflate is called again with fresh room.
    // On the last step the loop also waits for Z_STREAM_END, without which the trailer could be
    // missing.
    do {
      if (out.size() - produced < kChunk) {
        out.resize(out.size() + kChunk);
      }
      zs.next_out = out.data() + produced;
      zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxStep));
      const uInt room = zs.avail_out;
      rc = deflate(&zs, flush);
      // deflate lowers avail_out by what it wrote, so the difference is the output of this call.
      produced += room - zs.avail_out;
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&zs);
        RaiseZlib("deflate", rc, zs);
      }
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (consumed < bytes.size());
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}

io::Bytes GzipDecompress(std::span<const uint8_t> gzip, size_t max_bytes) {
  z_stream zs{};
  int rc = inflateInit2(&zs, kGzipWindowBits);
  if (rc != Z_OK) {
    RaiseZlib("inflateInit2", rc, zs);
  }
  io::Bytes out;
  size_t produced = 0;
  size_t consumed = 0;
  while (true) {
    // Refilled only when zlib has used up the previous step; otherwise unread input would be
    // skipped.
    if (zs.avail_in == 0 && consumed < gzip.size()) {
      const size_t step = std::min(gzip.size() - consumed, kMaxStep);
      zs.next_in = const_cast<Bytef*>(gzip.data() + consumed);
      zs.avail_in = static_cast<uInt>(step);
      consumed += step;
    }
    if (out.size() == produced) {
      // With the limit reached, the stream may still need a call to process its trailer. The probe
      // gives zlib one spare byte: an end with that byte unused means the content fits exactly.
      if (produced >= max_bytes) {
        // One byte more than allowed tells a full stream from one that goes on.
        uint8_t probe;
        zs.next_out = &probe;
        zs.avail_out = 1;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && zs.avail_out == 1) {
          break;
        }
        inflateEnd(&zs);
        throw util::Exception("gzip stream decompresses to more than " +
                              std::to_string(max_bytes) + " bytes");
      }
      // Doubles the buffer up to the limit. For a max_bytes of 100000 the sizes are 65536, then
      // 100000.
      out.resize(std::min(max_bytes, std::max(out.size() * 2, kChunk)));
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxStep));
    const uInt room = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    // For gzip data zlib reports the end only after the checksum and length in the trailer have
    // matched.
    if (rc == Z_STREAM_END) {
      break;
    }
    // Z_BUF_ERROR means no progress was possible. With output room left, the cause is missing
    // input, hence the message about a short stream.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0)) {
      inflateEnd(&zs);
      if (rc == Z_BUF_ERROR) {
        throw util::Exception("gzip stream is cut short");
      }
      RaiseZlib("inflate", rc, zs);
    }
  }
  inflateEnd(&zs);
  out.resize(produced);
  return out;
}

}  // namespace common::pack
