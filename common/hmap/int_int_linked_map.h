#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/hmap/key_traits.h"
#include "common/hmap/ordered_core.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::hmap {

// One pair of an IntIntLinkedMap. Its accessors are not synchronized with the map: use them
// from the task that fills the map.
// Writes require external synchronization.
class IntIntLinkedEntry : public OrderedNode<IntIntLinkedEntry, int32_t, int32_t> {
 public:
  using OrderedNode::OrderedNode;

  int32_t GetKey() const { return key_; }
  int32_t GetValue() const { return value_; }
  // Returns the previous value.
  int32_t SetValue(int32_t value);
  // Key and value both equal.
  bool Equals(const IntIntLinkedEntry& other) const;
  // Key and value, each widened with its sign, combined by XOR.
  uint64_t HashCode() const;
  // "key=value" in decimal.
  std::string ToString() const;
};

// The insertion-ordered map from 32-bit keys to 32-bit values, with put-first and put-last,
// additive updates, an optional maximum size that evicts from the end opposite to where new keys
// arrive, sorting, and a byte form. NONE() (0) answers "no value".
// The lock is not re-entrant: a Sort predicate must not call back into the same map.
// The entries' own accessors need external synchronization (see IntIntLinkedEntry).
// Thread-safe.
class IntIntLinkedMap {
  using Core = OrderedCore<IntIntLinkedEntry, SignWidenedIntTraits>;

 public:
  using EntryPtr = std::shared_ptr<IntIntLinkedEntry>;

  // NextInt hands out keys (from Keys) or values (from Values), and 0 when exhausted;
  // NextElement hands out the entries, and null when exhausted.
  // Writes require external synchronization.
  class IntIntEnumer final : public IntEnumer, public Enumeration<EntryPtr> {
   public:
    IntIntEnumer(bool is_key, std::shared_ptr<Core> core)
        : is_key_(is_key), cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    int32_t NextInt() override;
    EntryPtr NextElement() override;

   private:
    bool is_key_;
    OrderedCursor<Core> cursor_;
  };

  static constexpr int32_t NONE() { return 0; }

  // An empty map with 101 buckets, load factor 0.75 and no limit.
  IntIntLinkedMap();
  IntIntLinkedMap(const IntIntLinkedMap&) = delete;
  IntIntLinkedMap& operator=(const IntIntLinkedMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  IntIntLinkedMap(IntIntLinkedMap&&) noexcept = default;
  IntIntLinkedMap& operator=(IntIntLinkedMap&&) noexcept = default;

  // The puts return the previous value, or NONE() for a new key. Put appends a new key and
  // leaves a present one in place; PutLast and PutFirst also move a present key to that end.
  int32_t Put(int32_t key, int32_t value) { return PutWith(key, value, PutMode::kNewLast); }
  int32_t PutLast(int32_t key, int32_t value) { return PutWith(key, value, PutMode::kLast); }
  int32_t PutFirst(int32_t key, int32_t value) { return PutWith(key, value, PutMode::kFirst); }

  // The adds sum into a present key (32-bit, wrapping) and store a new key with the delta; they
  // return the value before the addition, or NONE() for a new key. They place and move keys as
  // the puts of the same name do.
  int32_t Add(int32_t key, int32_t delta) {
    return AddWith(key, delta, PutMode::kNewLast, Limit::kEvict);
  }
  int32_t AddLast(int32_t key, int32_t delta) {
    return AddWith(key, delta, PutMode::kLast, Limit::kEvict);
  }
  int32_t AddFirst(int32_t key, int32_t delta) {
    return AddWith(key, delta, PutMode::kFirst, Limit::kEvict);
  }
  // Add that never evicts: a new key is refused (NONE(), nothing stored) when the map is full.
  int32_t AddNoOver(int32_t key, int32_t delta) {
    return AddWith(key, delta, PutMode::kNewLast, Limit::kRefuse);
  }

  int32_t Get(int32_t key) const { return core_->Get(key).value_or(NONE()); }
  bool ContainsKey(int32_t key) const { return core_->Contains(key); }
  bool ContainsValue(int32_t value) const;
  int32_t Remove(int32_t key) { return core_->Remove(key).value_or(NONE()); }
  // The removed value; 0 for an empty map.
  int32_t RemoveFirst() { return core_->RemoveEdge(true).value_or(0); }
  int32_t RemoveLast() { return core_->RemoveEdge(false).value_or(0); }
  // 0 on an empty map.
  int32_t GetFirstKey() const { return core_->EdgeKey(true).value_or(0); }
  int32_t GetLastKey() const { return core_->EdgeKey(false).value_or(0); }
  int32_t GetFirstValue() const { return core_->EdgeValue(true).value_or(0); }
  int32_t GetLastValue() const { return core_->EdgeValue(false).value_or(0); }

  IntIntEnumer Keys() const { return IntIntEnumer(true, core_); }
  IntIntEnumer Values() const { return IntIntEnumer(false, core_); }
  IntIntEnumer Entries() const { return IntIntEnumer(false, core_); }
  std::vector<int32_t> KeyArray() const { return core_->KeyArray(); }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  IntIntLinkedMap& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  void Clear() { core_->Clear(); }
  // Reorders by key with less(a, b), a strict weak ordering; the map then holds new entries.
  void Sort(const std::function<bool(int32_t, int32_t)>& less) { core_->Sort(less); }

  // Decimal of the count, then Decimal key and Decimal value of every pair in order.
  void ToBytes(io::DataOutputX& out) const;
  // Reads that form and puts every pair (the map is not cleared first). Input that ends before
  // the announced pairs raises the reader's common::util::Exception; the pairs read before stay.
  IntIntLinkedMap& ToObject(io::DataInputX& in);

  // "{1=10, 2=20}" in order.
  std::string ToString() const;

  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  int32_t PutWith(int32_t key, int32_t value, PutMode mode) {
    return core_->Put(key, value, mode).value_or(NONE());
  }
  int32_t AddWith(int32_t key, int32_t delta, PutMode mode, Limit limit);

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
