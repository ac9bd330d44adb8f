#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/util/hash.h"

namespace common::hmap {

// Key policies of the ordered core (see OrderedCore): how a key is stored, looked up, hashed
// into its bucket and compared.

// Text keys: the bucket hash is HashStr widened with its sign and read unsigned, so the empty
// text has hash 0.
struct StringKeyTraits {
  using Key = std::string;
  using KeyArg = std::string_view;
  using Lookup = std::string_view;
  static Lookup View(KeyArg key) { return key; }
  static KeyArg Arg(const Key& key) { return key; }
  static Key Make(KeyArg key) { return Key(key); }
  static uint64_t Hash(Lookup key) {
    return static_cast<uint64_t>(static_cast<int64_t>(util::hash::HashStr(key)));
  }
  static bool Equal(const Key& stored, Lookup key) { return stored == key; }
};

// 32-bit keys with a given bucket hash.
template <uint64_t (*HashOf)(int32_t)>
struct IntKeyTraits {
  using Key = int32_t;
  using KeyArg = int32_t;
  using Lookup = int32_t;
  static Lookup View(KeyArg key) { return key; }
  static KeyArg Arg(Key key) { return key; }
  static Key Make(KeyArg key) { return key; }
  static uint64_t Hash(Lookup key) { return HashOf(key); }
  static bool Equal(Key stored, Lookup key) { return stored == key; }
};

// The key widened with its sign and read unsigned: with 101 buckets, -1 falls in bucket 78.
inline uint64_t SignWidenedHash(int32_t key) {
  return static_cast<uint64_t>(static_cast<int64_t>(key));
}

// The key with bit 31 cleared: -1 and 2147483647 share a bucket; -2147483648 hashes to 0.
inline uint64_t Bit31ClearedHash(int32_t key) { return static_cast<uint32_t>(key) & 0x7FFFFFFFu; }

using SignWidenedIntTraits = IntKeyTraits<&SignWidenedHash>;
using Bit31ClearedIntTraits = IntKeyTraits<&Bit31ClearedHash>;

}  // namespace common::hmap
