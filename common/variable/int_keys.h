#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/hmap/linked_key.h"
#include "common/io/bytes.h"

namespace common::variable {

// A key of N signed 32-bit fields for LinkedMap and LinkedSet: I2 (host and port) and I3 (URL,
// host and port) of the HTTP-call records. Equals raises common::util::Exception for a key of
// another type (a misuse), like the composite keys. Keys are values; a key in a map must not be
// changed (ToObject fills a key that is not yet in one).
// Const methods may be called concurrently; anything else needs external synchronization.
template <size_t N>
class IntTupleKey final : public hmap::LinkedKey {
 public:
  IntTupleKey() = default;
  explicit IntTupleKey(std::array<int32_t, N> v) : v_(v) {}

  int32_t Get(size_t i) const { return v_[i]; }

  // I2: 31 x V2 + V1 + 961; I3: 31 x (31 x V1 + V2) + V3 + 29791; both in wrapping 32-bit
  // arithmetic, the result sign-extended.
  uint64_t Hash() const override;
  bool Equals(const hmap::LinkedKey* other) const override;
  // The fields in order as signed numbers: -1, 0 or 1.
  int CompareTo(const IntTupleKey& other) const;
  // The fields big-endian, 4 bytes each.
  io::Bytes ToBytes() const;
  // Fills the fields from the first 4 x N bytes; fewer raise common::util::Exception.
  IntTupleKey& ToObject(std::span<const uint8_t> bytes);
  // "[ v1 , v2 ]" and a line feed.
  std::string ToString() const override;

 private:
  std::array<int32_t, N> v_{};
};

using I2 = IntTupleKey<2>;
using I3 = IntTupleKey<3>;

extern template class IntTupleKey<2>;
extern template class IntTupleKey<3>;

inline std::shared_ptr<const I2> NewI2(int32_t v1, int32_t v2) {
  return std::make_shared<const I2>(std::array<int32_t, 2>{v1, v2});
}
inline std::shared_ptr<const I3> NewI3(int32_t v1, int32_t v2, int32_t v3) {
  return std::make_shared<const I3>(std::array<int32_t, 3>{v1, v2, v3});
}

}  // namespace common::variable
