#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io/bytes.h"
#include "common/io/read_policy.h"

namespace common::io {

// Reads the forms that DataOutputX writes, in place, from a byte array it borrows. Its position
// only moves forward.
//
// At the end of the input (with kSharedReadPolicy; see ReadPolicy for the variants):
// - A read that begins with no unread byte and asks for one byte or more raises
//   "QX003-01 Read Error size=%d, err=EOF, "; the reader stays exhausted. ReadBytes(0) still
//   returns empty bytes.
// - A fixed-width number that straddles the end takes the bytes that remain followed by zero
//   bytes, without an error: over 00 00 01, ReadInt gives 256.
// - A length or element count beyond the bytes that remain, a negative length and a negative
//   count are malformed input and raise before anything is reserved for them.
// Every failure raises common::util::Exception; nothing else is thrown for any input.
// Writes require external synchronization.
class DataInputX {
 public:
  // "bytes" must remain live and unchanged while this reader is in use.
  explicit DataInputX(std::span<const uint8_t> bytes, const ReadPolicy& policy = kSharedReadPolicy)
      : begin_(bytes.data()),
        pos_(bytes.data()),
        end_(bytes.data() + bytes.size()),
        policy_(policy) {}
  explicit DataInputX(std::string_view bytes, const ReadPolicy& policy = kSharedReadPolicy)
      : DataInputX(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                   policy) {}
  // A reader over a temporary would dangle.
  DataInputX(Bytes&&, const ReadPolicy& = kSharedReadPolicy) = delete;
  DataInputX(std::string&&, const ReadPolicy& = kSharedReadPolicy) = delete;

  // n raw bytes. A negative n raises. Up to 8 bytes (a fixed-width field such as an IPv4
  // address) that straddle the end are zero-filled as a number is; more bytes than remain are
  // malformed as a length beyond the input is.
  Bytes ReadBytes(int64_t n) {
    if (n <= kMaxFixedWidth && n > end_ - pos_ && pos_ != end_) [[unlikely]] {
      uint8_t s[kMaxFixedWidth];
      const uint8_t* p = Take(static_cast<size_t>(n), s);
      return Bytes(p, p + n);
    }
    return ReadLengthPrefixed(n);
  }

  uint8_t ReadByte() {
    uint8_t s[1];
    return *Take(1, s);
  }
  // True only for the byte 1.
  bool ReadBool() { return ReadByte() == 1; }
  int16_t ReadShort() { return static_cast<int16_t>(ReadUShort()); }
  uint16_t ReadUShort() {
    uint8_t s[2];
    return LoadBigEndian16(Take(2, s));
  }
  uint16_t ReadUnsignedShort() { return ReadUShort(); }
  int16_t ReadShortLittle() { return static_cast<int16_t>(ReadUnsignedShortLittle()); }
  uint16_t ReadUnsignedShortLittle() {
    uint8_t s[2];
    return LoadLittleEndian16(Take(2, s));
  }
  // Bit 23 is extended into the upper bits.
  int32_t ReadInt3() {
    uint8_t s[3];
    return static_cast<int32_t>(SignExtend(LoadBigEndian24(Take(3, s)), 24));
  }
  int32_t ReadInt() { return static_cast<int32_t>(ReadUnsignedInt()); }
  uint32_t ReadUnsignedInt() {
    uint8_t s[4];
    return LoadBigEndian32(Take(4, s));
  }
  int32_t ReadIntLittle() { return static_cast<int32_t>(ReadUintLittle()); }
  uint32_t ReadUintLittle() {
    uint8_t s[4];
    return LoadLittleEndian32(Take(4, s));
  }
  // Bit 39 is extended into the upper bits.
  int64_t ReadLong5() {
    uint8_t s[5];
    return SignExtend(LoadBigEndian40(Take(5, s)), 40);
  }
  int64_t ReadLong() {
    uint8_t s[8];
    return static_cast<int64_t>(LoadBigEndian64(Take(8, s)));
  }
  float ReadFloat() { return std::bit_cast<float>(ReadUnsignedInt()); }
  double ReadDouble() {
    uint8_t s[8];
    return std::bit_cast<double>(LoadBigEndian64(Take(8, s)));
  }

  // Type bytes 0 to 5 carry that many value bytes; every other type byte carries 8.
  int64_t ReadDecimal() {
    if (end_ - pos_ >= 9) [[likely]] {
      const uint8_t* p = pos_;
      int len = p[0] <= 5 ? p[0] : 8;
      pos_ += 1 + len;
      int64_t raw = static_cast<int64_t>(LoadBigEndian64(p + 1));
      return len == 0 ? 0 : raw >> (64 - 8 * len);
    }
    return ReadDecimalLen(ReadByte());
  }
  // The value part of a Decimal whose type byte the caller has read already.
  int64_t ReadDecimalLen(int64_t type);

  Bytes ReadBlob() {
    Bytes out;
    ReadBlob(out);
    return out;
  }
  // Replaces out's content, reusing its capacity.
  void ReadBlob(Bytes& out) { ReadInto(ReadBlobLength(), out); }
  // Texts are the bytes as they are; UTF-8 is not checked.
  std::string ReadText() {
    std::string out;
    ReadText(out);
    return out;
  }
  // Replaces out's content, reusing its capacity.
  void ReadText(std::string& out) { ReadInto(ReadBlobLength(), out); }
  Bytes ReadIntBytes() { return ReadLengthPrefixed(ReadInt()); }
  // Raises "read byte is overflowed max:%d len: %d" for a length below 0 or above max, before
  // any byte of the string is read.
  Bytes ReadIntBytesLimit(int64_t max);
  // The length is read unsigned.
  Bytes ReadShortBytes() { return ReadLengthPrefixed(ReadUShort()); }
  // The length is read unsigned.
  std::string ReadTextShortLength() {
    std::string out;
    ReadInto(ReadUShort(), out);
    return out;
  }

  // Arrays behind a signed short count; a negative count raises.
  std::vector<int16_t> ReadShortArray();
  std::vector<int32_t> ReadIntArray();
  std::vector<int64_t> ReadLongArray();
  std::vector<float> ReadFloatArray();
  std::vector<double> ReadDoubleArray();
  std::vector<std::string> ReadTextArray();
  // Decimals behind a Decimal count; a negative count raises.
  std::vector<int64_t> ReadDecimalArray();
  // As ReadDecimalArray, each value truncated to its low 32 bits.
  std::vector<int32_t> ReadDecimalArrayInt();

  // Count of bytes requested so far, including requests that ran past the end.
  int64_t Offset() const { return (pos_ - begin_) + overrun_; }
  // Count of bytes consumed so far.
  int64_t Position() const { return pos_ - begin_; }
  // Count of bytes not yet consumed.
  int64_t Available() const { return end_ - pos_; }
  const ReadPolicy& policy() const { return policy_; }

 private:
  static constexpr int64_t kMaxFixedWidth = 8;

  // Pointer to n bytes of input, or to scratch filled as the policy says when fewer remain.
  const uint8_t* Take(size_t n, uint8_t* scratch) {
    if (static_cast<size_t>(end_ - pos_) >= n) [[likely]] {
      const uint8_t* p = pos_;
      pos_ += n;
      return p;
    }
    return TakeSlow(n, scratch);
  }
  const uint8_t* TakeSlow(size_t n, uint8_t* scratch);

  int64_t ReadBlobLength() {
    uint8_t prefix = ReadByte();
    if (prefix < 254) [[likely]] {
      return prefix;
    }
    return prefix == 255 ? int64_t{ReadUShort()} : int64_t{ReadInt()};
  }

  static void Assign(Bytes& out, const uint8_t* p, size_t n) { out.assign(p, p + n); }
  static void Assign(std::string& out, const uint8_t* p, size_t n) {
    out.assign(reinterpret_cast<const char*>(p), n);
  }
  Bytes ReadLengthPrefixed(int64_t n) {
    Bytes out;
    ReadInto(n, out);
    return out;
  }
  // n bytes into out, as a length read from the input.
  template <typename Out>
  void ReadInto(int64_t n, Out& out) {
    if (n >= 0 && n <= end_ - pos_ && n <= policy_.max_read) [[likely]] {
      Assign(out, pos_, static_cast<size_t>(n));
      pos_ += n;
      return;
    }
    ReadIntoSlow(n, out);
  }
  void ReadIntoSlow(int64_t n, Bytes& out);
  void ReadIntoSlow(int64_t n, std::string& out);
  template <typename Out>
  void ReadIntoSlowImpl(int64_t n, Out& out);

  template <typename T, typename Load>
  std::vector<T> ReadFixedArray(Load load);
  template <typename T>
  std::vector<T> ReadDecimals();
  // Raises unless count elements may be read, each taking at least wire_width bytes of input
  // and memory_width bytes of memory.
  void CheckCount(int64_t count, int64_t wire_width, int64_t memory_width);
  [[noreturn]] void RaiseAtEnd(int64_t n);

  const uint8_t* begin_;
  const uint8_t* pos_;
  const uint8_t* end_;
  // Bytes requested but not consumed, so that Offset needs no bookkeeping while input lasts.
  int64_t overrun_ = 0;
  ReadPolicy policy_;
};

}  // namespace common::io
