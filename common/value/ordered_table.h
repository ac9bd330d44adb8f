#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/value/value.h"

namespace common::value {

// The entries of a map value: keys in the order they were first put, each with its value.
// A put of a present key replaces the value in place; a new key goes to the end. The map values
// need nothing else (no removal, no size limit), so the entries sit in one vector beside a
// vector of their key hashes: a value costs no allocation of its own beyond its ValuePtr, and a
// lookup scans the hashes, which are contiguous, until the table is large enough for an
// open-addressing index of entry numbers to pay off.
// K is the stored key (std::string or int32_t), L what lookups take (std::string_view or int32_t).
// Writes require external synchronization.
template <typename K, typename L>
class OrderedTable {
 public:
  struct Entry {
    K key;
    ValuePtr value;
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // The value under the key, or null.
  const ValuePtr* Find(L key) const {
    const size_t i = IndexOf(key, HashOf(key));
    return i == kNone ? nullptr : &entries_[i].value;
  }

  // Stores the value under the key; returns the previous value, or null for a new key.
  template <typename KeyArg>
  ValuePtr Put(KeyArg&& key, ValuePtr value) {
    const uint32_t hash = HashOf(L(key));
    const size_t i = IndexOf(L(key), hash);
    if (i != kNone) {
      return std::exchange(entries_[i].value, std::move(value));
    }
    entries_.push_back(Entry{K(std::forward<KeyArg>(key)), std::move(value)});
    hashes_.push_back(hash);
    if (!index_.empty() || entries_.size() > kScanLimit) {
      IndexLast();
    }
    return nullptr;
  }

  // Room for n entries in all, so that filling them reallocates nothing (a hint; callers bound n
  // by what their input can hold).
  void Reserve(size_t n) {
    entries_.reserve(n);
    hashes_.reserve(n);
    if (n > kScanLimit && index_.size() < 2 * n) {
      Reindex(std::bit_ceil(2 * n));
    }
  }

  void Clear() {
    entries_.clear();
    hashes_.clear();
    index_.clear();
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Up to this many entries a lookup scans the hashes; the index pays off only beyond.
  static constexpr size_t kScanLimit = 12;

  // Any well-mixed hash serves: it never leaves the process. Keys are short, so they are read
  // in whole words (the last word overlapping the one before it) rather than byte by byte.
  static uint32_t HashOf(L key) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    if constexpr (std::is_integral_v<L>) {
      return static_cast<uint32_t>((static_cast<uint32_t>(key) * kMul) >> 32);
    } else {
      const char* p = key.data();
      const size_t n = key.size();
      uint64_t h = n * kMul;
      auto mix = [&h](uint64_t w) {
        h = (h ^ w) * kMul;
        h ^= h >> 29;
      };
      if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
          mix(Load64(p + i));
        }
        mix(Load64(p + n - 8));
      } else if (n >= 4) {
        mix(uint64_t{Load32(p)} << 32 | Load32(p + n - 4));
      } else if (n > 0) {
        const auto byte = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
        mix(byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1));
      }
      return static_cast<uint32_t>((h * kMul) >> 32);
    }
  }
  static uint64_t Load64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
  }
  static uint32_t Load32(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
  }

  size_t IndexOf(L key, uint32_t hash) const {
    if (index_.empty()) {
      for (size_t i = 0; i < hashes_.size(); ++i) {
        if (hashes_[i] == hash && L(entries_[i].key) == key) {
          return i;
        }
      }
      return kNone;
    }
    const size_t mask = index_.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
      const uint32_t slot = index_[s];
      if (slot == 0) {
        return kNone;
      }
      if (hashes_[slot - 1] == hash && L(entries_[slot - 1].key) == key) {
        return slot - 1;
      }
    }
  }

  // Adds the last entry to the index, building or growing the index while it is at most half
  // full.
  void IndexLast() {
    const size_t n = entries_.size();
    if (index_.size() >= 2 * n) {
      Insert(n - 1);
    } else {
      Reindex(std::bit_ceil(4 * n));
    }
  }

  void Reindex(size_t slots) {
    index_.assign(slots, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      Insert(i);
    }
  }

  void Insert(size_t i) {
    const size_t mask = index_.size() - 1;
    size_t s = hashes_[i] & mask;
    while (index_[s] != 0) {
      s = (s + 1) & mask;
    }
    index_[s] = static_cast<uint32_t>(i + 1);
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> hashes_;  // hashes_[i] is the hash of entries_[i].key
  // Open addressing over entry numbers plus one (0 is a free slot); empty while scanning.
  std::vector<uint32_t> index_;
};

}  // namespace common::value
