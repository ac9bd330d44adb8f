#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "common/hmap/linked_key.h"
#include "common/util/error.h"

namespace common::util::lang {

// The shared shape of the composite keys: a project code and a second signed 32-bit field
// (an object kind or an object id). `Derived` names its type in kTypeName. Keys never change
// after they are made.
// Const methods may be called concurrently; anything else needs external synchronization.
template <typename Derived>
class PairKey : public hmap::LinkedKey {
 public:
  int64_t GetPCode() const { return pcode_; }
  // The second field; both key types call it GetOid.
  int32_t GetOid() const { return second_; }

  // The second field sign-extended times 31, plus PCode XOR (PCode >> 32) unsigned, plus 961,
  // all modulo 2^64.
  uint64_t Hash() const override {
    const uint64_t pcode = static_cast<uint64_t>(pcode_);
    return static_cast<uint64_t>(static_cast<int64_t>(second_)) * 31 + (pcode ^ (pcode >> 32)) +
           961;
  }

  // False for null; true for this object or a key of the same type with equal fields.
  // Throws common::util::Exception for a key of another type, which is a misuse.
  bool Equals(const hmap::LinkedKey* other) const override {
    if (other == nullptr) return false;
    if (other == this) return true;
    const auto* same = dynamic_cast<const Derived*>(other);
    if (same == nullptr) {
      throw Exception(fmt::format("{}.Equals: the other key is not a {}", Derived::kTypeName,
                                  Derived::kTypeName));
    }
    return pcode_ == same->pcode_ && second_ == same->second_;
  }

  // Signed order of the project codes, then of the second fields: -1, 0 or 1.
  int CompareTo(const Derived& other) const {
    if (pcode_ != other.pcode_) return pcode_ < other.pcode_ ? -1 : 1;
    if (second_ != other.second_) return second_ < other.second_ ? -1 : 1;
    return 0;
  }

  // "[ pcode , second ]" and a line feed, for example "[ 7 , 2 ]\n".
  std::string ToString() const override { return fmt::format("[ {} , {} ]\n", pcode_, second_); }

 protected:
  PairKey(int64_t pcode, int32_t second) : pcode_(pcode), second_(second) {}

 private:
  const int64_t pcode_;
  const int32_t second_;
};

}  // namespace common::util::lang
