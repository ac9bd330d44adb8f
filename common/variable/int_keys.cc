/*
 * Implements hashing, equality, ordering and byte conversion for keys of two or three integers.
 * Hash and Equals serve lookups and both depend on all the fields, so equal keys hash alike.
 * ToBytes and ToObject walk the fields in the same order and so reverse each other.
 */
#include "common/variable/int_keys.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"

namespace common::variable {

template <size_t N>
uint64_t IntTupleKey<N>::Hash() const {
  using hmap::WrappingAdd;
  using hmap::WrappingMul;
  int32_t h = 0;
  if constexpr (N == 2) {
    // The second field is the one multiplied: {1, 2} gives 62 + 1 + 961 = 1024, while {2, 1} gives
    // 994.
    h = WrappingAdd(WrappingAdd(WrappingMul(31, v_[1]), v_[0]), 961);
  } else {
    const int32_t inner = WrappingAdd(WrappingMul(31, v_[0]), v_[1]);
    h = WrappingAdd(WrappingAdd(WrappingMul(31, inner), v_[2]), 29791);
  }
  return static_cast<uint64_t>(static_cast<int64_t>(h));
}

template <size_t N>
bool IntTupleKey<N>::Equals(const hmap::LinkedKey* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  // I2 and I3 are distinct types, so comparing one with the other throws instead of answering
  // false.
  const auto* same = dynamic_cast<const IntTupleKey*>(other);
  if (same == nullptr) {
    throw util::Exception(fmt::format("I{}.Equals: the other key is not an I{}", N, N));
  }
  return v_ == same->v_;
}

template <size_t N>
int IntTupleKey<N>::CompareTo(const IntTupleKey& other) const {
  for (size_t i = 0; i < N; ++i) {
    // Comparing instead of subtracting avoids overflow between fields far apart, such as INT32_MIN
    // and 1.
    if (v_[i] != other.v_[i]) return v_[i] < other.v_[i] ? -1 : 1;
  }
  return 0;
}

template <size_t N>
io::Bytes IntTupleKey<N>::ToBytes() const {
  io::DataOutputX out;
  for (int32_t v : v_) out.WriteInt(v);
  return out.TakeBytes();
}

template <size_t N>
IntTupleKey<N>& IntTupleKey<N>::ToObject(std::span<const uint8_t> bytes) {
  // The length is checked before any field is assigned, so short input leaves the key unchanged.
  if (bytes.size() < 4 * N) {
    throw util::Exception(fmt::format("I{}.ToObject needs {} bytes, got {}", N, 4 * N,
                                      bytes.size()));
  }
  io::DataInputX in(bytes);
  for (int32_t& v : v_) v = in.ReadInt();
  return *this;
}

template <size_t N>
std::string IntTupleKey<N>::ToString() const {
  return fmt::format("[ {} ]\n", fmt::join(v_, " , "));
}

template class IntTupleKey<2>;
template class IntTupleKey<3>;

}  // namespace common::variable
