#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/hmap/entry_projections.h"
#include "common/hmap/enumer.h"
#include "common/hmap/int_linked_set.h"
#include "common/hmap/key_traits.h"
#include "common/hmap/ordered_core.h"
#include "common/hmap/table_args.h"
#include "common/hmap/text_form.h"
#include "common/hmap/value_traits.h"
#include "common/util/error.h"

namespace common::hmap {

// One pair of an IntKeyLinkedMap. Its accessors are not synchronized with the map: use them
// from the task that fills the map.
// Writes require external synchronization.
template <typename V>
class IntKeyLinkedEntry : public OrderedNode<IntKeyLinkedEntry<V>, int32_t, V> {
  using Base = OrderedNode<IntKeyLinkedEntry<V>, int32_t, V>;

 public:
  using Base::Base;

  int32_t GetKey() const { return this->key_; }
  const V& GetValue() const { return this->value_; }
  // Returns the previous value; an empty value is accepted.
  V SetValue(V value) { return std::exchange(this->value_, std::move(value)); }
  // Keys equal; values are not compared.
  bool Equals(const IntKeyLinkedEntry& other) const { return this->key_ == other.key_; }
  // The key for a key of 0 or more, its complement for a negative key.
  uint64_t HashCode() const {
    const int32_t k = this->key_;
    return static_cast<uint64_t>(k ^ (k >> 31));
  }
  std::string ToString() const {
    return std::to_string(this->key_) + "=" + FormatValue(this->value_);
  }
};

// The insertion-ordered map from 32-bit keys to values of type V, with put-first and put-last,
// an optional maximum size that evicts from the end opposite to where new keys arrive, a read
// that refreshes an entry's place (GetLRU, which with Put makes a least-recently-used cache),
// key sets, sorting and text forms. Absent keys and empty maps answer V{} (see value_traits.h).
// Enumerators and entries handed out stay valid after removal, Sort or the map's end.
// The lock is not re-entrant: a Sort predicate must not call back into the same map.
// The entries' own accessors need external synchronization (see IntKeyLinkedEntry).
// Thread-safe.
template <typename V>
class IntKeyLinkedMap {
  using Core = OrderedCore<IntKeyLinkedEntry<V>, Bit31ClearedIntTraits>;

 public:
  using Entry = IntKeyLinkedEntry<V>;
  using EntryPtr = std::shared_ptr<Entry>;

  // The map's one enumerator shape: Next and NextElement hand out what Proj takes from an entry
  // (the key, the value or the entry), NextInt the key. Each throws common::util::Exception
  // "no more next" when exhausted; ask HasMoreElements first.
  // Writes require external synchronization.
  template <typename Out, typename Proj>
  class IntKeyLinkedEnumer final : public IntEnumer, public Enumeration<Out> {
   public:
    explicit IntKeyLinkedEnumer(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    bool HasNext() { return cursor_.HasMore(); }
    Out NextElement() override { return Take(Proj()); }
    Out Next() { return Take(Proj()); }
    int32_t NextInt() override { return Take(KeyOf()); }
    // Does nothing: removal goes through the map.
    void Remove() {}

   private:
    template <typename F>
    auto Take(F&& f) {
      auto out = cursor_.Next(f);
      if (!out.has_value()) throw util::Exception("no more next");
      return *std::move(out);
    }

    OrderedCursor<Core> cursor_;
  };

  using KeyEnumer = IntKeyLinkedEnumer<int32_t, KeyOf>;
  using ValueEnumer = IntKeyLinkedEnumer<V, ValueOf>;
  using EntryEnumer = IntKeyLinkedEnumer<EntryPtr, EntryOf>;

  // An empty map with 101 buckets, load factor 0.75 and no limit.
  IntKeyLinkedMap() : IntKeyLinkedMap(kDefaultCapacity, kDefaultLoadFactor) {}

  // A map with `capacity` buckets (1 for 0). Throws common::util::Exception "Capacity Error: %d"
  // or "Load Count Error: %f" for a negative capacity or a load factor not above 0.
  static IntKeyLinkedMap Create(int64_t capacity, float load_factor) {
    CheckTableArgs(capacity, load_factor);
    return IntKeyLinkedMap(capacity, load_factor);
  }

  // As Create, but answers invalid arguments with null instead of an exception.
  static std::unique_ptr<IntKeyLinkedMap> NewIntKeyLinkedMap(int64_t capacity, float load_factor) {
    try {
      return std::make_unique<IntKeyLinkedMap>(Create(capacity, load_factor));
    } catch (const util::Exception&) {
      return nullptr;
    }
  }

  IntKeyLinkedMap(const IntKeyLinkedMap&) = delete;
  IntKeyLinkedMap& operator=(const IntKeyLinkedMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  IntKeyLinkedMap(IntKeyLinkedMap&&) noexcept = default;
  IntKeyLinkedMap& operator=(IntKeyLinkedMap&&) noexcept = default;

  // The three puts return the previous value, or V{} for a new key. Put appends a new key and
  // leaves a present one in place; PutLast and PutFirst also move a present key to that end.
  V Put(int32_t key, V value) { return PutWith(key, std::move(value), PutMode::kNewLast); }
  V PutLast(int32_t key, V value) { return PutWith(key, std::move(value), PutMode::kLast); }
  V PutFirst(int32_t key, V value) { return PutWith(key, std::move(value), PutMode::kFirst); }

  V Get(int32_t key) const { return core_->Get(key).value_or(V{}); }
  // Get that also moves a found entry to the end of the order.
  V GetLRU(int32_t key) { return core_->GetAndMoveLast(key).value_or(V{}); }
  bool ContainsKey(int32_t key) const { return core_->Contains(key); }
  // True when some entry holds a value equal to `value`. Throws common::util::Exception
  // "Value is Nil" for an empty value (see IsEmptyValue).
  bool ContainsValue(const V& value) const {
    if (IsEmptyValue(value)) throw util::Exception("Value is Nil");
    return core_->AnyValue([&value](const V& stored) { return stored == value; });
  }
  V Remove(int32_t key) { return core_->Remove(key).value_or(V{}); }
  V RemoveFirst() { return core_->RemoveEdge(true).value_or(V{}); }
  V RemoveLast() { return core_->RemoveEdge(false).value_or(V{}); }

  // 0 on an empty map.
  int32_t GetFirstKey() const { return core_->EdgeKey(true).value_or(0); }
  int32_t GetLastKey() const { return core_->EdgeKey(false).value_or(0); }
  V GetFirstValue() const { return core_->EdgeValue(true).value_or(V{}); }
  V GetLastValue() const { return core_->EdgeValue(false).value_or(V{}); }

  KeyEnumer Keys() const { return KeyEnumer(core_); }
  ValueEnumer Values() const { return ValueEnumer(core_); }
  // The values in order, read through HasNext and Next.
  ValueEnumer ValueIterator() const { return ValueEnumer(core_); }
  EntryEnumer Entries() const { return EntryEnumer(core_); }

  std::vector<int32_t> KeyArray() const { return core_->KeyArray(); }
  // The keys in order, in a new set with the default table and no limit.
  IntLinkedSet GetKeySet() const {
    IntLinkedSet set;
    for (int32_t key : core_->KeyArray()) set.Put(key);
    return set;
  }
  // The keys in reverse order.
  std::list<int32_t> ToKeySet() const {
    std::list<int32_t> keys;
    for (int32_t key : core_->KeyArray()) keys.push_front(key);
    return keys;
  }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  IntKeyLinkedMap& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  // Removes every entry; the table keeps its length.
  void Clear() { core_->Clear(); }
  // A hook of the family's interface that does nothing; no caller uses it.
  void overflowed(int32_t /*key*/, const V& /*value*/) {}

  // Reorders by key with less(int32_t, int32_t), a strict weak ordering. The map then holds new
  // entries; entries handed out before are detached.
  template <typename Less>
  void Sort(Less&& less) {
    core_->Sort(less);
  }

  // "{1=a, 2=b}" in order, values in their default text form.
  std::string ToString() const { return BracedList(*core_); }
  // As ToString with a line feed after every pair.
  std::string ToFormatString() const { return BracedList(*core_, "\n"); }

  // The current number of buckets, for diagnostics and tests.
  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  IntKeyLinkedMap(int64_t capacity, float load_factor)
      : core_(std::make_shared<Core>(capacity, load_factor)) {}

  V PutWith(int32_t key, V value, PutMode mode) {
    return core_->Put(key, std::move(value), mode).value_or(V{});
  }

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
