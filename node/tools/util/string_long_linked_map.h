#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/hmap/key_traits.h"
#include "common/hmap/ordered_core.h"

namespace tools::util {

class StringLongLinkedMap;

// One entry of a StringLongLinkedMap: a key, its hash and a 64-bit value. Its accessors are not
// synchronized with the map: use them from the task that fills the map.
// Writes require external synchronization.
class StringLongLinkedEntry
    : public common::hmap::OrderedNode<StringLongLinkedEntry, std::string, int64_t> {
 public:
  using OrderedNode::OrderedNode;

  const std::string& GetKey() const { return key_; }
  int64_t GetValue() const { return value_; }
  // Stores the value and returns the old one.
  int64_t SetValue(int64_t value);
  // Same key; the value is ignored.
  bool Equals(const StringLongLinkedEntry& other) const { return key_ == other.key_; }
  uint64_t HashCode() const { return key_hash_; }
  // "key=value".
  std::string ToString() const;
};

using StringLongLinkedCore =
    common::hmap::OrderedCore<StringLongLinkedEntry, common::hmap::StringKeyTraits>;

// Walks a map's order list one locked step at a time; it keeps the map and the entry it stands on
// alive, so it stays valid when the map changes or is gone, and simply ends after a removed entry.
// Writes require external synchronization.
class StringLongLinkedEnumer : public common::hmap::StringEnumer {
 public:
  enum Type { kKey = 1, kValue = 2, kEntry = 3 };
  using Element = std::variant<std::monostate, std::string, int64_t, std::shared_ptr<const StringLongLinkedEntry>>;

  StringLongLinkedEnumer(std::shared_ptr<StringLongLinkedCore> core, int type)
      : cursor_(std::move(core)), type_(type) {}

  bool HasMoreElements() override { return cursor_.HasMore(); }
  // The key, the value or the entry as the type says; monostate when exhausted.
  Element NextElement();
  // The next value, 0 when exhausted.
  int64_t NextLong();
  // The next key, "" when exhausted.
  std::string NextString() override;

 private:
  common::hmap::OrderedCursor<StringLongLinkedCore> cursor_;
  int type_;
};

// A text-to-64-bit-integer hash map that keeps an order of its entries (insertion order unless
// moved by PutFirst/PutLast or Sort), on the shared ordered core: chained buckets (capacity 101
// growing to 2n+1 at a load factor of 0.75), an optional maximum size that evicts from the
// opposite end, and a value NONE (0 unless set) for a missing key, which a removed entry is left
// holding. The empty key is never stored. The lock is not re-entrant: a Sort predicate must not
// call back into the same map.
// The entries' own accessors need external synchronization (see StringLongLinkedEntry).
// Thread-safe.
class StringLongLinkedMap {
 public:
  StringLongLinkedMap();
  // Throws common::util::Exception for a negative capacity or a load factor not above 0.
  StringLongLinkedMap(int64_t capacity, float load_factor);
  StringLongLinkedMap(const StringLongLinkedMap&) = delete;
  StringLongLinkedMap& operator=(const StringLongLinkedMap&) = delete;

  int64_t Get(std::string_view key) { return core_->Get(key).value_or(NONE()); }
  bool ContainsKey(std::string_view key) { return core_->Contains(key); }
  bool ContainsValue(int64_t value);
  // Each returns the old value, or NONE for a new key. Put appends a new key and leaves a present
  // one in place; PutLast and PutFirst also move a present key.
  int64_t Put(std::string_view key, int64_t value) {
    return PutWith(key, value, common::hmap::PutMode::kNewLast);
  }
  int64_t PutLast(std::string_view key, int64_t value) {
    return PutWith(key, value, common::hmap::PutMode::kLast);
  }
  int64_t PutFirst(std::string_view key, int64_t value) {
    return PutWith(key, value, common::hmap::PutMode::kFirst);
  }
  // Exactly Put, PutLast, PutFirst: the value is replaced, not summed.
  int64_t Add(std::string_view key, int64_t value) { return Put(key, value); }
  int64_t AddLast(std::string_view key, int64_t value) { return PutLast(key, value); }
  int64_t AddFirst(std::string_view key, int64_t value) { return PutFirst(key, value); }
  int64_t Remove(std::string_view key) { return core_->Remove(key).value_or(NONE()); }
  // NONE on an empty map.
  int64_t RemoveFirst() { return core_->RemoveEdge(true).value_or(NONE()); }
  int64_t RemoveLast() { return core_->RemoveEdge(false).value_or(NONE()); }
  std::string GetFirstKey() { return core_->EdgeKey(true).value_or(std::string()); }
  std::string GetLastKey() { return core_->EdgeKey(false).value_or(std::string()); }
  int64_t GetFirstValue() { return core_->EdgeValue(true).value_or(NONE()); }
  int64_t GetLastValue() { return core_->EdgeValue(false).value_or(NONE()); }
  std::vector<std::string> KeyArray() { return core_->KeyArray(); }

  std::unique_ptr<StringLongLinkedEnumer> Keys() { return Enumer(StringLongLinkedEnumer::kKey); }
  std::unique_ptr<StringLongLinkedEnumer> Values() { return Enumer(StringLongLinkedEnumer::kValue); }
  std::unique_ptr<StringLongLinkedEnumer> Entries() { return Enumer(StringLongLinkedEnumer::kEntry); }

  int Size() const { return static_cast<int>(core_->Size()); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  StringLongLinkedMap& SetMax(int max) {
    core_->SetMax(max);
    return *this;
  }
  StringLongLinkedMap& SetNullValue(int64_t none);
  int64_t NONE() const { return none_.load(); }

  void Clear() { core_->Clear(); }
  // Reorders the entries by key (`less` tells whether the first key sorts before the second).
  void Sort(const std::function<bool(const std::string&, const std::string&)>& less) {
    core_->Sort(less);
  }
  // "{a=1, b=2}".
  std::string ToString();

  // Number of buckets, for tests of growth.
  size_t Capacity() { return core_->BucketCount(); }

 private:
  int64_t PutWith(std::string_view key, int64_t value, common::hmap::PutMode mode);
  std::unique_ptr<StringLongLinkedEnumer> Enumer(int type) {
    return std::make_unique<StringLongLinkedEnumer>(core_, type);
  }

  std::shared_ptr<StringLongLinkedCore> core_;
  std::atomic<int64_t> none_{0};
};

}  // namespace tools::util
