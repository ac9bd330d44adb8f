#pragma once

#include <cstdint>
#include <string>

namespace common::hmap {

// The enumerator interfaces of the maps and sets. An enumerator walks its map as the map is at
// each step (it does not copy it) and keeps what it walks alive, so it stays valid while the map
// changes or after the map is gone. One enumerator is used by one task at a time.

// Hands out texts (the keys of a text-keyed map).
// A stateless interface; each implementation is used by one task at a time.
class StringEnumer {
 public:
  virtual ~StringEnumer() = default;
  virtual bool HasMoreElements() = 0;
  virtual std::string NextString() = 0;
};

// Hands out elements of type T (keys, values or entries, as the maker says).
// A stateless interface; each implementation is used by one task at a time.
template <typename T>
class Enumeration {
 public:
  virtual ~Enumeration() = default;
  virtual bool HasMoreElements() = 0;
  virtual T NextElement() = 0;
};

// Hands out 32-bit integers (keys, or values of an integer-valued map).
// A stateless interface; each implementation is used by one task at a time.
class IntEnumer {
 public:
  virtual ~IntEnumer() = default;
  virtual bool HasMoreElements() = 0;
  virtual int32_t NextInt() = 0;
};

}  // namespace common::hmap
