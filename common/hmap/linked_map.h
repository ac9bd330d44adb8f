#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/hmap/entry_projections.h"
#include "common/hmap/enumer.h"
#include "common/hmap/linked_key.h"
#include "common/hmap/linked_key_traits.h"
#include "common/hmap/ordered_core.h"
#include "common/hmap/table_args.h"
#include "common/hmap/text_form.h"
#include "common/hmap/value_traits.h"
#include "common/util/error.h"

namespace common::hmap {

using LinkedKeyPtr = std::shared_ptr<const LinkedKey>;

// One pair of a LinkedMap. Its accessors are not synchronized with the map: use them from the
// task that fills the map.
// Writes require external synchronization.
template <typename V>
class LinkedEntry : public OrderedNode<LinkedEntry<V>, LinkedKeyPtr, V> {
  using Base = OrderedNode<LinkedEntry<V>, LinkedKeyPtr, V>;

 public:
  using Base::Base;

  const LinkedKeyPtr& GetKey() const { return this->key_; }
  const V& GetValue() const { return this->value_; }
  // Returns the previous value.
  V SetValue(V value) { return std::exchange(this->value_, std::move(value)); }
  // This entry's key Equals the other entry's key.
  bool Equals(const LinkedEntry& other) const { return this->key_->Equals(other.key_.get()); }
  // The key's Hash.
  uint64_t HashCode() const { return this->key_hash_; }
  std::string ToString() const { return FormatValue(this->key_) + "=" + FormatValue(this->value_); }
};

// The insertion-ordered map from LinkedKey objects to values of type V, with put-first and
// put-last, an optional maximum size that evicts from the end opposite to where new keys arrive,
// sorting and a text form. Two key objects address one entry when the stored key Equals the
// other; the map keeps the key object of the first put. Absent keys and empty maps answer V{}
// (see value_traits.h), and an empty map's first and last keys are null.
// The lock is not re-entrant, and the keys' Equals and Hash and Sort predicates run under it:
// they must not call back into the same map.
// The entries' own accessors need external synchronization (see LinkedEntry).
// Thread-safe.
template <typename V>
class LinkedMap {
  using Core = OrderedCore<LinkedEntry<V>, LinkedKeyTraits>;

 public:
  using Entry = LinkedEntry<V>;
  using EntryPtr = std::shared_ptr<Entry>;

  // Hands out what Proj takes from each entry (key, value or entry) in order, and Out{} when
  // exhausted.
  // Writes require external synchronization.
  template <typename Out, typename Proj>
  class EnumerImpl final : public Enumeration<Out> {
   public:
    explicit EnumerImpl(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    Out NextElement() override { return cursor_.Next(Proj()).value_or(Out{}); }

   private:
    OrderedCursor<Core> cursor_;
  };

  using KeyEnumer = EnumerImpl<LinkedKeyPtr, KeyOf>;
  using ValueEnumer = EnumerImpl<V, ValueOf>;
  using EntryEnumer = EnumerImpl<EntryPtr, EntryOf>;

  // An empty map with 101 buckets, load factor 0.75 and no limit.
  LinkedMap() : core_(std::make_shared<Core>(kDefaultCapacity, kDefaultLoadFactor)) {}
  static LinkedMap NewLinkedMapDefault() { return LinkedMap(); }
  // A map with `capacity` buckets (1 for 0). Throws common::util::Exception "Capacity Error: %d"
  // or "Load Count Error: %f" for a negative capacity or a load factor not above 0.
  static LinkedMap NewLinkedMap(int64_t capacity, float load_factor) {
    CheckTableArgs(capacity, load_factor);
    return LinkedMap(std::make_shared<Core>(capacity, load_factor));
  }

  LinkedMap(const LinkedMap&) = delete;
  LinkedMap& operator=(const LinkedMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  LinkedMap(LinkedMap&&) noexcept = default;
  LinkedMap& operator=(LinkedMap&&) noexcept = default;

  // The three puts return the previous value, or V{} for a new key. Put appends a new key and
  // leaves a present one in place; PutLast and PutFirst also move a present key to that end.
  // A null key throws common::util::Exception.
  V Put(LinkedKeyPtr key, V value) {
    return PutWith(std::move(key), std::move(value), PutMode::kNewLast);
  }
  V PutLast(LinkedKeyPtr key, V value) {
    return PutWith(std::move(key), std::move(value), PutMode::kLast);
  }
  V PutFirst(LinkedKeyPtr key, V value) {
    return PutWith(std::move(key), std::move(value), PutMode::kFirst);
  }

  V Get(const LinkedKey& key) const { return core_->Get(key).value_or(V{}); }
  bool ContainsKey(const LinkedKey& key) const { return core_->Contains(key); }
  V Remove(const LinkedKey& key) { return core_->Remove(key).value_or(V{}); }
  V RemoveFirst() { return core_->RemoveEdge(true).value_or(V{}); }
  V RemoveLast() { return core_->RemoveEdge(false).value_or(V{}); }

  // Null on an empty map.
  LinkedKeyPtr GetFirstKey() const { return core_->EdgeKey(true).value_or(nullptr); }
  LinkedKeyPtr GetLastKey() const { return core_->EdgeKey(false).value_or(nullptr); }
  V GetFirstValue() const { return core_->EdgeValue(true).value_or(V{}); }
  V GetLastValue() const { return core_->EdgeValue(false).value_or(V{}); }

  KeyEnumer Keys() const { return KeyEnumer(core_); }
  ValueEnumer Values() const { return ValueEnumer(core_); }
  EntryEnumer Entries() const { return EntryEnumer(core_); }
  std::vector<LinkedKeyPtr> KeyArray() const { return core_->KeyArray(); }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  LinkedMap& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  void Clear() { core_->Clear(); }

  // Reorders by key with less(const LinkedKey&, const LinkedKey&), a strict weak ordering. The
  // map then holds new entries; entries handed out before are detached.
  template <typename Less>
  void Sort(Less&& less) {
    core_->Sort([&less](const LinkedKeyPtr& a, const LinkedKeyPtr& b) { return less(*a, *b); });
  }

  // "{k1=v1, k2=v2}" in order, keys and values in their default text form.
  std::string ToString() const { return BracedList(*core_); }

  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  explicit LinkedMap(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  V PutWith(LinkedKeyPtr key, V value, PutMode mode) {
    CheckLinkedKey(key);
    return core_->Put(std::move(key), std::move(value), mode).value_or(V{});
  }

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
