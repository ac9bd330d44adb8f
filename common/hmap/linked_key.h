#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace common::hmap {

// The key of a LinkedMap or LinkedSet: an object that says whether it addresses the same entry
// as another key and gives the hash that picks its bucket. Keys that are Equals must have equal
// hashes, and a key's Hash must not change while the key is in a map.
// The map calls Equals and Hash while it holds its lock: they must not call back into that map.
// Implementations are immutable.
// Const methods may be called concurrently; anything else needs external synchronization.
class LinkedKey {
 public:
  virtual ~LinkedKey() = default;

  // True when `other` addresses the same entry as this key; false for null. An implementation
  // may throw common::util::Exception for a key of a type it cannot compare with (misuse).
  virtual bool Equals(const LinkedKey* other) const = 0;
  virtual uint64_t Hash() const = 0;

  // The key's text in the text forms of the maps; the default shows the hash.
  virtual std::string ToString() const { return fmt::format("key#{}", Hash()); }
};

}  // namespace common::hmap
