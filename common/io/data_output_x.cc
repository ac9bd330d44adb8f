/*
 * Implements the parts of the big-endian writer that are too long to inline: buffer growth,
 * length-prefixed byte strings, short-count arrays and frame headers. A write with a limited form
 * checks its length or count before it touches the buffer, so a refused write leaves the earlier
 * output as it was. Accepted bytes go in through Append or CopyIn, which advance len_ past them.
 * Frame headers come last in time but first in the buffer: the body is written first and then
 * shifted back to make room.
 */
#include "common/io/data_output_x.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "common/util/error.h"

namespace common::io {

namespace {

// An empty buffer doubles to 0, so without this floor the first few small writes would each have
// to grow it.
constexpr size_t kMinCapacity = 64;
// Array counts stop at 32767, the largest signed short, although their two bytes could hold as
// much as the lengths below.
constexpr size_t kMaxShortCount = std::numeric_limits<int16_t>::max();
constexpr size_t kMaxShortLength = std::numeric_limits<uint16_t>::max();
constexpr size_t kMaxIntLength = std::numeric_limits<int32_t>::max();

[[noreturn]] void RaiseTooLong(const char* form, size_t n, size_t max) {
  throw util::Exception(
      fmt::format("DataOutputX: {} of {} bytes exceeds its form's limit of {}", form, n, max));
}

}  // namespace

void DataOutputX::Grow(size_t n) {
  // Doubling keeps repeated small writes cheap, and len_ + n wins when a single write needs more.
  // With 64 bytes full and 200 wanted this is max(128, 264, 64) = 264.
  size_t want = std::max({buf_.size() * 2, len_ + n, kMinCapacity});
  // Must be resize, not reserve: Room takes buf_.size() - len_ as the free space and hands out
  // pointers into it.
  buf_.resize(want);
}

Bytes DataOutputX::TakeBytes() {
  buf_.resize(len_);
  // Has to go to 0 together with the buffer, or buf_.size() - len_ in Room would wrap to a huge
  // number and growth would be skipped.
  len_ = 0;
  return std::exchange(buf_, Bytes());
}

// WriteBlobOf comes here above 253 bytes. Marker 255 announces a two-byte length and 254 a
// four-byte one, so 65536 bytes start with FE 00 01 00 00.
DataOutputX& DataOutputX::WriteLongBlob(const uint8_t* src, size_t n) {
  if (n > kMaxIntLength) {
    RaiseTooLong("a Blob", n, kMaxIntLength);
  }
  if (n <= kMaxShortLength) {
    uint8_t* p = Append(3);
    p[0] = 255;
    StoreBigEndian16(p + 1, static_cast<uint16_t>(n));
  } else {
    uint8_t* p = Append(5);
    p[0] = 254;
    StoreBigEndian32(p + 1, static_cast<uint32_t>(n));
  }
  CopyIn(src, n);
  return *this;
}

DataOutputX& DataOutputX::WriteIntBytes(std::span<const uint8_t> b) {
  if (b.size() > kMaxIntLength) {
    RaiseTooLong("an int-length byte string", b.size(), kMaxIntLength);
  }
  WriteInt(static_cast<int32_t>(b.size()));
  CopyIn(b.data(), b.size());
  return *this;
}

DataOutputX& DataOutputX::WriteShortBytes(std::span<const uint8_t> b) {
  if (b.size() > kMaxShortLength) {
    RaiseTooLong("a short-length byte string", b.size(), kMaxShortLength);
  }
  WriteUShort(static_cast<uint16_t>(b.size()));
  CopyIn(b.data(), b.size());
  return *this;
}

void DataOutputX::WriteTextShortLength(std::string_view s) {
  if (s.size() > kMaxShortLength) {
    RaiseTooLong("a short-length text", s.size(), kMaxShortLength);
  }
  WriteUShort(static_cast<uint16_t>(s.size()));
  CopyIn(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

DataOutputX& DataOutputX::Write(std::span<const uint8_t> b, size_t start, size_t len) {
  // Subtracting after the start check avoids the overflow that start + len could have. Of 65536
  // bytes, start 65530 leaves 6, so a len of 7 raises.
  if (start > b.size() || b.size() - start < len) {
    throw util::Exception(
        fmt::format("DataOutputX: Write of {} bytes from index {} lies outside {} bytes", len,
                    start, b.size()));
  }
  CopyIn(b.data() + start, len);
  return *this;
}

void DataOutputX::CheckCount(size_t count) {
  if (count > kMaxShortCount) {
    throw util::Exception(
        fmt::format("DataOutputX: array of {} elements exceeds the short count limit of {}", count,
                    kMaxShortCount));
  }
}

// Claims the count and all elements in one Append, so two shorts take 2 + 2 * 2 = 6 bytes and one
// capacity check. The store callable encodes one element at p.
template <typename T, typename Store>
void DataOutputX::WriteFixedArray(std::span<const T> a, Store store) {
  CheckCount(a.size());
  uint8_t* p = Append(2 + a.size() * sizeof(T));
  StoreBigEndian16(p, static_cast<uint16_t>(a.size()));
  p += 2;
  for (T v : a) {
    store(p, v);
    p += sizeof(T);
  }
}

void DataOutputX::WriteShortArray(std::span<const int16_t> a) {
  WriteFixedArray(a, [](uint8_t* p, int16_t v) { StoreBigEndian16(p, static_cast<uint16_t>(v)); });
}

void DataOutputX::WriteIntArray(std::span<const int32_t> a) {
  WriteFixedArray(a, [](uint8_t* p, int32_t v) { StoreBigEndian32(p, static_cast<uint32_t>(v)); });
}

void DataOutputX::WriteLongArray(std::span<const int64_t> a) {
  WriteFixedArray(a, [](uint8_t* p, int64_t v) { StoreBigEndian64(p, static_cast<uint64_t>(v)); });
}

void DataOutputX::WriteFloatArray(std::span<const float> a) {
  WriteFixedArray(a, [](uint8_t* p, float v) { StoreBigEndian32(p, std::bit_cast<uint32_t>(v)); });
}

void DataOutputX::WriteDoubleArray(std::span<const double> a) {
  WriteFixedArray(a, [](uint8_t* p, double v) { StoreBigEndian64(p, std::bit_cast<uint64_t>(v)); });
}

void DataOutputX::WriteTextArray(std::span<const std::string> a) {
  CheckCount(a.size());
  // All lengths are checked before the count goes out, since a refusal midway would leave a
  // partial array in the buffer.
  for (const std::string& s : a) {
    if (s.size() > kMaxIntLength) {
      RaiseTooLong("a Text", s.size(), kMaxIntLength);
    }
  }
  WriteShort(static_cast<int16_t>(a.size()));
  for (const std::string& s : a) {
    WriteText(s);
  }
}

void DataOutputX::PrependHeader(const uint8_t* header, size_t header_len) {
  size_t body_len = len_;
  if (body_len > kMaxIntLength) {
    RaiseTooLong("a frame body", body_len, kMaxIntLength);
  }
  size_t total = header_len + 4;
  // Called to grow the buffer and advance len_. The data pointer is fetched only afterwards,
  // because growth can move the buffer.
  Append(total);
  uint8_t* p = buf_.data();
  // The ranges overlap when the body is longer than total, hence memmove. It must precede the
  // header copy, which overwrites the body's old place.
  std::memmove(p + total, p, body_len);
  std::memcpy(p, header, header_len);
  StoreBigEndian32(p + header_len, static_cast<uint32_t>(body_len));
}

void DataOutputX::WriteHeader(uint8_t code1, uint8_t code2, int64_t v1, int64_t v2) {
  uint8_t h[18];
  h[0] = code1;
  h[1] = code2;
  StoreBigEndian64(h + 2, static_cast<uint64_t>(v1));
  StoreBigEndian64(h + 10, static_cast<uint64_t>(v2));
  PrependHeader(h, sizeof(h));
}

void DataOutputX::WriteOneWayHeader(uint8_t code1, uint8_t code2, int64_t v1, int64_t v2) {
  WriteHeader(code1, code2, v1, v2);
}

void DataOutputX::WriteSecureHeader(uint8_t code1, uint8_t code2, int64_t v, int32_t i1,
                                    int32_t i2) {
  // Two 32-bit values at offsets 10 and 14 fill the space of WriteHeader's second long, so both
  // headers are 18 bytes.
  uint8_t h[18];
  h[0] = code1;
  h[1] = code2;
  StoreBigEndian64(h + 2, static_cast<uint64_t>(v));
  StoreBigEndian32(h + 10, static_cast<uint32_t>(i1));
  StoreBigEndian32(h + 14, static_cast<uint32_t>(i2));
  PrependHeader(h, sizeof(h));
}

}  // namespace common::io
