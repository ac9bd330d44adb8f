/*
 * Holds the slow and failing paths of the reader, plus its array and variable-width forms. The
 * inline reads in the header come here only when their bounds test fails; the policy then decides
 * between raising, zero-filling and returning empty. Consumed bytes move pos_, and requested bytes
 * that were not consumed go to overrun_, so each path must update both for Offset to stay right.
 * Array reads pass their count through CheckCount before allocating.
 */
#include "common/io/data_input_x.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/util/error.h"

namespace common::io {

namespace {

[[noreturn]] void RaiseMalformed(int64_t size, std::string_view what) {
  throw util::Exception(fmt::format("QX003-01 Read Error size={}, err={}, ", size, what));
}

[[noreturn]] void RaiseIllegalSize(int64_t n) {
  throw util::Exception(fmt::format("ILLEGAL MEMORY SIZE REQUEST {}", n));
}

}  // namespace

// The policy picks only the wording here; callers have already ruled out kReturnEmpty.
void DataInputX::RaiseAtEnd(int64_t n) {
  if (policy_.at_end == ReadPolicy::AtEnd::kRaiseWithoutSize) {
    throw util::Exception("QX003-01 Read Error err=EOF, ");
  }
  RaiseMalformed(n, "EOF");
}

const uint8_t* DataInputX::TakeSlow(size_t n, uint8_t* scratch) {
  size_t left = static_cast<size_t>(end_ - pos_);
  // Charged before a possible raise, so Offset includes the failed request. ReadInt with 3 bytes
  // left adds 1 here: Position becomes 3 and Offset 4.
  overrun_ += static_cast<int64_t>(n - left);
  if (left == 0 && policy_.at_end != ReadPolicy::AtEnd::kReturnEmpty) {
    RaiseAtEnd(static_cast<int64_t>(n));
  }
  // An empty input may have a null pos_, which memcpy must not be given even for zero bytes.
  if (left != 0) {
    std::memcpy(scratch, pos_, left);
  }
  std::memset(scratch + left, 0, n - left);
  pos_ = end_;
  return scratch;
}

// ReadInto has already failed its test, so once the negative and max_read checks pass, n exceeds
// the bytes left and n - left is positive.
template <typename Out>
void DataInputX::ReadIntoSlowImpl(int64_t n, Out& out) {
  if (n < 0) {
    RaiseMalformed(n, "negative length");
  }
  if (n > policy_.max_read) {
    overrun_ += n;
    RaiseIllegalSize(n);
  }
  int64_t left = end_ - pos_;
  if (left == 0) {
    overrun_ += n;
    if (policy_.at_end != ReadPolicy::AtEnd::kReturnEmpty) {
      RaiseAtEnd(n);
    }
    out.clear();
    return;
  }
  // pos_ stays where it is on this path, so the whole of n counts as overrun.
  if (!policy_.zero_fill_strings) {
    overrun_ += n;
    RaiseMalformed(n, fmt::format("length beyond the {} bytes left", left));
  }
  overrun_ += n - left;
  Assign(out, pos_, static_cast<size_t>(left));
  // Growing the container appends the zero bytes; n is already bounded by max_read.
  out.resize(static_cast<size_t>(n));
  pos_ = end_;
}

void DataInputX::ReadIntoSlow(int64_t n, Bytes& out) { ReadIntoSlowImpl(n, out); }

void DataInputX::ReadIntoSlow(int64_t n, std::string& out) { ReadIntoSlowImpl(n, out); }

int64_t DataInputX::ReadDecimalLen(int64_t type) {
  int len = type >= 0 && type <= 5 ? static_cast<int>(type) : 8;
  // SignExtend needs at least one bit, as a shift by 64 is undefined.
  if (len == 0) {
    return 0;
  }
  uint8_t s[8];
  const uint8_t* p = Take(static_cast<size_t>(len), s);
  uint64_t v = 0;
  for (int i = 0; i < len; ++i) {
    v = v << 8 | p[i];
  }
  // For type 2, bytes FF FE give v = 65534, and extending from 16 bits gives -2.
  return SignExtend(v, 8 * len);
}

Bytes DataInputX::ReadIntBytesLimit(int64_t max) {
  int32_t len = ReadInt();
  if (len < 0 || len > max) {
    // The four length bytes are consumed by now, so after an empty result the next read starts at
    // the byte behind them.
    if (!policy_.raise_beyond_int_bytes_limit) {
      return {};
    }
    throw util::Exception(fmt::format("read byte is overflowed max:{} len: {}", max, len));
  }
  return ReadLengthPrefixed(len);
}

// The last element may straddle the end. With 10 bytes left and width 4, count 3 passes because 2
// * 4 < 10, but count 4 raises. Counts wider than a short come only with wire_width 1, so the
// product cannot overflow.
void DataInputX::CheckCount(int64_t count, int64_t wire_width, int64_t memory_width) {
  if (count < 0) {
    RaiseMalformed(count, "negative count");
  }
  int64_t left = end_ - pos_;
  if (policy_.at_end != ReadPolicy::AtEnd::kReturnEmpty && count > 0 &&
      (count - 1) * wire_width >= left) {
    // Reading element by element would consume the rest and fail on the first element that
    // begins at the end; fail the same way without reserving the array first.
    int64_t requested = (left + wire_width - 1) / wire_width * wire_width + wire_width;
    // In that example requested is 12 + 4 = 16, so overrun_ grows by 6: 2 for the straddling
    // element and 4 for the one that finds nothing.
    overrun_ += requested - left;
    pos_ = end_;
    RaiseAtEnd(wire_width);
  }
  // Dividing the limit avoids overflow from multiplying a large count.
  if (count > policy_.max_read / memory_width) {
    RaiseIllegalSize(count);
  }
}

template <typename T, typename Load>
std::vector<T> DataInputX::ReadFixedArray(Load load) {
  constexpr size_t kWidth = sizeof(T);
  int16_t count = ReadShort();
  CheckCount(count, kWidth, kWidth);
  std::vector<T> out(static_cast<size_t>(count));
  // One bounds check covers the whole array; otherwise each element goes through Take, which
  // zero-fills past the end.
  if (static_cast<size_t>(end_ - pos_) >= out.size() * kWidth) {
    for (T& v : out) {
      v = load(pos_);
      pos_ += kWidth;
    }
    return out;
  }
  for (T& v : out) {
    uint8_t s[kWidth];
    v = load(Take(kWidth, s));
  }
  return out;
}

std::vector<int16_t> DataInputX::ReadShortArray() {
  return ReadFixedArray<int16_t>(
      [](const uint8_t* p) { return static_cast<int16_t>(LoadBigEndian16(p)); });
}

std::vector<int32_t> DataInputX::ReadIntArray() {
  return ReadFixedArray<int32_t>(
      [](const uint8_t* p) { return static_cast<int32_t>(LoadBigEndian32(p)); });
}

std::vector<int64_t> DataInputX::ReadLongArray() {
  return ReadFixedArray<int64_t>(
      [](const uint8_t* p) { return static_cast<int64_t>(LoadBigEndian64(p)); });
}

std::vector<float> DataInputX::ReadFloatArray() {
  return ReadFixedArray<float>(
      [](const uint8_t* p) { return std::bit_cast<float>(LoadBigEndian32(p)); });
}

std::vector<double> DataInputX::ReadDoubleArray() {
  return ReadFixedArray<double>(
      [](const uint8_t* p) { return std::bit_cast<double>(LoadBigEndian64(p)); });
}

std::vector<std::string> DataInputX::ReadTextArray() {
  int16_t count = ReadShort();
  if (count > policy_.max_text_array) {
    RaiseIllegalSize(count);
  }
  // Each Text takes at least its one prefix byte.
  CheckCount(count, 1, 1);
  std::vector<std::string> out(static_cast<size_t>(count));
  for (std::string& s : out) {
    ReadText(s);
  }
  return out;
}

template <typename T>
std::vector<T> DataInputX::ReadDecimals() {
  int64_t count = ReadDecimal();
  // Each Decimal takes at least its type byte.
  CheckCount(count, 1, sizeof(T));
  std::vector<T> out;
  // Under kReturnEmpty the count is not checked against the input, so the reservation is capped by
  // the bytes left.
  out.reserve(static_cast<size_t>(std::min(count, Available())));
  for (int64_t i = 0; i < count; ++i) {
    out.push_back(static_cast<T>(ReadDecimal()));
  }
  return out;
}

std::vector<int64_t> DataInputX::ReadDecimalArray() { return ReadDecimals<int64_t>(); }

std::vector<int32_t> DataInputX::ReadDecimalArrayInt() { return ReadDecimals<int32_t>(); }

}  // namespace common::io
