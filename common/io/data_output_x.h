#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/io/bytes.h"

namespace common::io {

// Appends numbers, byte strings and texts in the system's binary forms (big-endian numbers,
// Decimal, Blob, Text, length-prefixed byte strings, short-count arrays) to a growable buffer that
// it owns. An empty span stands for an absent array and is written as the empty one.
// The writer never writes a count or length that does not fit its form: it raises
// common::util::Exception instead and appends nothing (arrays over 32767 elements, short-length
// strings over 65535 bytes, Blobs and int-length strings over 2147483647 bytes).
// Writes require external synchronization.
class DataOutputX {
 public:
  DataOutputX() = default;
  explicit DataOutputX(size_t initial_capacity) { buf_.resize(initial_capacity); }

  DataOutputX(const DataOutputX&) = delete;
  DataOutputX& operator=(const DataOutputX&) = delete;
  // The moved-from writer is empty and may be written again.
  DataOutputX(DataOutputX&& other) noexcept
      : buf_(std::move(other.buf_)), len_(std::exchange(other.len_, 0)) {
    other.buf_.clear();
  }
  DataOutputX& operator=(DataOutputX&& other) noexcept {
    if (this != &other) {
      buf_ = std::move(other.buf_);
      len_ = std::exchange(other.len_, 0);
      other.buf_.clear();
    }
    return *this;
  }

  DataOutputX& WriteByte(uint8_t v) {
    *Append(1) = v;
    return *this;
  }
  DataOutputX& WriteBool(bool v) { return WriteByte(v ? 1 : 0); }
  DataOutputX& WriteShort(int16_t v) {
    StoreBigEndian16(Append(2), static_cast<uint16_t>(v));
    return *this;
  }
  DataOutputX& WriteUShort(uint16_t v) {
    StoreBigEndian16(Append(2), v);
    return *this;
  }
  // The low 24 bits of v.
  DataOutputX& WriteInt3(int32_t v) {
    StoreBigEndian24(Append(3), static_cast<uint32_t>(v));
    return *this;
  }
  DataOutputX& WriteInt(int32_t v) {
    StoreBigEndian32(Append(4), static_cast<uint32_t>(v));
    return *this;
  }
  // The low 40 bits of v.
  DataOutputX& WriteLong5(int64_t v) {
    StoreBigEndian40(Append(5), static_cast<uint64_t>(v));
    return *this;
  }
  DataOutputX& WriteLong(int64_t v) {
    StoreBigEndian64(Append(8), static_cast<uint64_t>(v));
    return *this;
  }
  DataOutputX& WriteFloat(float v) {
    StoreBigEndian32(Append(4), std::bit_cast<uint32_t>(v));
    return *this;
  }
  DataOutputX& WriteDouble(double v) {
    StoreBigEndian64(Append(8), std::bit_cast<uint64_t>(v));
    return *this;
  }
  // Type byte 0 for zero, else 1 to 5 value bytes or type 8 with 8; never 6, 7 or 9 and above,
  // which other records use as markers.
  DataOutputX& WriteDecimal(int64_t v) {
    if (v == 0) {
      return WriteByte(0);
    }
    // Value bytes of v's two's complement: its significant bits plus the sign bit.
    int bytes = (72 - std::countl_zero(static_cast<uint64_t>(v ^ (v >> 63)))) / 8;
    if (bytes > 5) {
      bytes = 8;
    }
    uint8_t* p = Room(9);
    p[0] = static_cast<uint8_t>(bytes);
    StoreBigEndian64(p + 1, static_cast<uint64_t>(v) << (64 - 8 * bytes));
    len_ += 1 + bytes;
    return *this;
  }
  DataOutputX& WriteBlob(std::span<const uint8_t> b) { return WriteBlobOf(b.data(), b.size()); }
  DataOutputX& WriteText(std::string_view s) {
    return WriteBlobOf(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  DataOutputX& WriteIntBytes(std::span<const uint8_t> b);
  DataOutputX& WriteShortBytes(std::span<const uint8_t> b);
  // All of b's bytes, no length.
  DataOutputX& WriteBytes(std::span<const uint8_t> b) {
    CopyIn(b.data(), b.size());
    return *this;
  }
  // The len bytes of b from index start on. Raises when that range is not within b.
  DataOutputX& Write(std::span<const uint8_t> b, size_t start, size_t len);

  void WriteShortArray(std::span<const int16_t> a);
  void WriteIntArray(std::span<const int32_t> a);
  void WriteLongArray(std::span<const int64_t> a);
  void WriteFloatArray(std::span<const float> a);
  void WriteDoubleArray(std::span<const double> a);
  void WriteTextArray(std::span<const std::string> a);
  void WriteTextShortLength(std::string_view s);

  // Frame headers: each takes everything written so far as the body, and leaves the buffer
  // holding the header followed by the body as int-length bytes.
  // code1, code2, v1, v2, body.
  void WriteHeader(uint8_t code1, uint8_t code2, int64_t v1, int64_t v2);
  // The same layout as WriteHeader.
  void WriteOneWayHeader(uint8_t code1, uint8_t code2, int64_t v1, int64_t v2);
  // code1, code2, v, i1, i2, body.
  void WriteSecureHeader(uint8_t code1, uint8_t code2, int64_t v, int32_t i1, int32_t i2);

  // A view of the bytes written so far. It becomes invalid at the next write, Reset or
  // TakeBytes; copy it (ToBytes) to keep it.
  std::span<const uint8_t> ToByteArray() const { return {buf_.data(), len_}; }
  // An owned copy of the bytes written so far.
  Bytes ToBytes() const { return Bytes(buf_.data(), buf_.data() + len_); }
  // Moves the bytes written so far out; the writer is empty afterwards.
  Bytes TakeBytes();
  // Number of bytes written so far.
  int64_t Size() const { return static_cast<int64_t>(len_); }
  // Empties the writer, keeping its capacity.
  void Reset() { len_ = 0; }

 private:
  // Returns room for n more bytes at the end without counting them as written.
  uint8_t* Room(size_t n) {
    if (buf_.size() - len_ < n) [[unlikely]] {
      Grow(n);
    }
    return buf_.data() + len_;
  }
  // Returns room for n more bytes at the end and counts them as written.
  uint8_t* Append(size_t n) {
    uint8_t* p = Room(n);
    len_ += n;
    return p;
  }
  void CopyIn(const uint8_t* p, size_t n) {
    if (n != 0) {
      std::memcpy(Append(n), p, n);
    }
  }
  void Grow(size_t n);
  DataOutputX& WriteBlobOf(const uint8_t* src, size_t n) {
    if (n > 253) {
      return WriteLongBlob(src, n);
    }
    uint8_t* p = Append(1 + n);
    p[0] = static_cast<uint8_t>(n);
    if (n != 0) {
      std::memcpy(p + 1, src, n);
    }
    return *this;
  }
  DataOutputX& WriteLongBlob(const uint8_t* src, size_t n);
  // Raises unless count fits the short count of an array.
  static void CheckCount(size_t count);
  template <typename T, typename Store>
  void WriteFixedArray(std::span<const T> a, Store store);
  void PrependHeader(const uint8_t* header, size_t header_len);

  // Sized to its capacity: bytes from len_ on are spare room, so a write needs one bound check
  // and no per-append bookkeeping of the vector.
  Bytes buf_;
  size_t len_ = 0;
};

}  // namespace common::io
