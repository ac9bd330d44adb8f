#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hmap/entry_projections.h"
#include "common/hmap/enumer.h"
#include "common/hmap/key_traits.h"
#include "common/hmap/ordered_core.h"
#include "common/hmap/text_form.h"
#include "common/hmap/value_traits.h"

namespace common::hmap {

// One pair of a StringKeyLinkedMap. Its accessors are not synchronized with the map: use them
// from the task that fills the map.
// Writes require external synchronization.
template <typename V>
class StringKeyLinkedEntry : public OrderedNode<StringKeyLinkedEntry<V>, std::string, V> {
  using Base = OrderedNode<StringKeyLinkedEntry<V>, std::string, V>;

 public:
  using Base::Base;

  const std::string& GetKey() const { return this->key_; }
  const V& GetValue() const { return this->value_; }
  // Returns the previous value.
  V SetValue(V value) { return std::exchange(this->value_, std::move(value)); }
  // Keys equal byte for byte; values are not compared.
  bool Equals(const StringKeyLinkedEntry& other) const { return this->key_ == other.key_; }
  // HashStr of the key widened with its sign, read unsigned.
  uint64_t HashCode() const { return this->key_hash_; }
  std::string ToString() const { return this->key_ + "=" + FormatValue(this->value_); }
};

// The insertion-ordered map from texts to values of type V, with put-first and put-last, an
// optional maximum size that evicts from the end opposite to where new keys arrive, sorting and
// a text form. Absent keys and empty maps answer V{} (see value_traits.h); the empty text is a
// valid key. Enumerators and entries handed out stay valid after removal, Sort or the map's end.
// The lock is not re-entrant: a Sort predicate must not call back into the same map.
// The entries' own accessors need external synchronization (see StringKeyLinkedEntry).
// Thread-safe.
template <typename V>
class StringKeyLinkedMap {
  using Core = OrderedCore<StringKeyLinkedEntry<V>, StringKeyTraits>;

 public:
  using Entry = StringKeyLinkedEntry<V>;
  using EntryPtr = std::shared_ptr<Entry>;

  // The map's one enumerator shape: NextString hands out the keys ("" when exhausted) and
  // NextElement what Proj takes from each entry (Out{} when exhausted), in order. An entry that
  // leaves the map after the enumerator reached it is still handed out (its value V{}), and then
  // the enumeration ends.
  // Writes require external synchronization.
  template <typename Out, typename Proj>
  class StringKeyEnumerImpl final : public StringEnumer, public Enumeration<Out> {
   public:
    explicit StringKeyEnumerImpl(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    std::string NextString() override { return cursor_.Next(KeyOf()).value_or(std::string()); }
    Out NextElement() override { return cursor_.Next(Proj()).value_or(Out{}); }

   private:
    OrderedCursor<Core> cursor_;
  };

  using KeyEnumer = StringKeyEnumerImpl<std::string, KeyOf>;
  using ValueEnumer = StringKeyEnumerImpl<V, ValueOf>;
  using EntryEnumer = StringKeyEnumerImpl<EntryPtr, EntryOf>;

  // An empty map with 101 buckets, load factor 0.75 and no limit.
  StringKeyLinkedMap() : core_(std::make_shared<Core>(kDefaultCapacity, kDefaultLoadFactor)) {}
  StringKeyLinkedMap(const StringKeyLinkedMap&) = delete;
  StringKeyLinkedMap& operator=(const StringKeyLinkedMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  StringKeyLinkedMap(StringKeyLinkedMap&&) noexcept = default;
  StringKeyLinkedMap& operator=(StringKeyLinkedMap&&) noexcept = default;

  // The three puts return the previous value, or V{} for a new key. Put appends a new key and
  // leaves a present one in place; PutLast and PutFirst also move a present key to that end.
  V Put(std::string_view key, V value) { return PutWith(key, std::move(value), PutMode::kNewLast); }
  V PutLast(std::string_view key, V value) {
    return PutWith(key, std::move(value), PutMode::kLast);
  }
  V PutFirst(std::string_view key, V value) {
    return PutWith(key, std::move(value), PutMode::kFirst);
  }

  V Get(std::string_view key) const { return core_->Get(key).value_or(V{}); }
  bool ContainsKey(std::string_view key) const { return core_->Contains(key); }
  V Remove(std::string_view key) { return core_->Remove(key).value_or(V{}); }
  V RemoveFirst() { return core_->RemoveEdge(true).value_or(V{}); }
  V RemoveLast() { return core_->RemoveEdge(false).value_or(V{}); }

  // "" on an empty map.
  std::string GetFirstKey() const { return core_->EdgeKey(true).value_or(std::string()); }
  std::string GetLastKey() const { return core_->EdgeKey(false).value_or(std::string()); }
  V GetFirstValue() const { return core_->EdgeValue(true).value_or(V{}); }
  V GetLastValue() const { return core_->EdgeValue(false).value_or(V{}); }

  KeyEnumer Keys() const { return KeyEnumer(core_); }
  ValueEnumer Values() const { return ValueEnumer(core_); }
  EntryEnumer Entries() const { return EntryEnumer(core_); }
  std::vector<std::string> KeyArray() const { return core_->KeyArray(); }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  StringKeyLinkedMap& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  // Removes every entry; the table keeps its length.
  void Clear() { core_->Clear(); }

  // Reorders by key with less(const std::string&, const std::string&), a strict weak ordering.
  // The map then holds new entries; entries handed out before are detached.
  template <typename Less>
  void Sort(Less&& less) {
    core_->Sort(less);
  }

  // "{k1=v1, k2=v2}" in order, values in their default text form.
  std::string ToString() const { return BracedList(*core_); }

  // The current number of buckets, for diagnostics and tests.
  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  V PutWith(std::string_view key, V value, PutMode mode) {
    return core_->Put(key, std::move(value), mode).value_or(V{});
  }

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
