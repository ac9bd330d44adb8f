#pragma once

#include <cstdint>
#include <memory>

#include "common/hmap/linked_key.h"

namespace common::hmap {

// Key policy of the ordered core for LinkedKey objects: the bucket hash is the key's Hash, and
// a stored key matches when its Equals holds for the key looked up (stored key as receiver).
struct LinkedKeyTraits {
  using Key = std::shared_ptr<const LinkedKey>;
  using KeyArg = Key;
  using Lookup = const LinkedKey&;
  // REQUIRES: key is not null (the maps refuse null keys before they get here).
  static Lookup View(const KeyArg& key) { return *key; }
  static KeyArg Arg(const Key& key) { return key; }
  static Key Make(KeyArg key) { return key; }
  static uint64_t Hash(Lookup key) { return key.Hash(); }
  static bool Equal(const Key& stored, Lookup key) { return stored->Equals(&key); }
};

// Throws common::util::Exception when `key` is null.
void CheckLinkedKey(const LinkedKeyTraits::Key& key);

}  // namespace common::hmap
