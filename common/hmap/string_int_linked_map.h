#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/hmap/entry_projections.h"
#include "common/hmap/enumer.h"
#include "common/hmap/key_traits.h"
#include "common/hmap/ordered_core.h"

namespace common::hmap {

// One pair of a StringIntLinkedMap. Its accessors are not synchronized with the map: use them
// from the task that fills the map.
// Writes require external synchronization.
class StringIntLinkedEntry : public OrderedNode<StringIntLinkedEntry, std::string, int32_t> {
 public:
  using OrderedNode::OrderedNode;

  const std::string& GetKey() const { return key_; }
  int32_t GetValue() const { return value_; }
  // Returns the previous value.
  int32_t SetValue(int32_t value);
  // Keys equal byte for byte; values are not compared.
  bool Equals(const StringIntLinkedEntry& other) const { return key_ == other.key_; }
  // HashStr of the key widened with its sign, read unsigned.
  uint64_t HashCode() const { return key_hash_; }
  // "key=value", the value in decimal.
  std::string ToString() const;
};

// The insertion-ordered map from texts to 32-bit integers, with put-first and put-last, an
// optional maximum size that evicts from the end opposite to where new keys arrive, sorting and
// a text form. NONE() (0 until SetNullValue) answers "no value", and a removed entry is left
// holding it. The empty text is never stored: a put of it is refused with NONE(). The Add
// operations replace the value as the puts do.
// The lock is not re-entrant: a Sort predicate must not call back into the same map.
// The entries' own accessors need external synchronization (see StringIntLinkedEntry).
// Thread-safe.
class StringIntLinkedMap {
  using Core = OrderedCore<StringIntLinkedEntry, StringKeyTraits>;

 public:
  using EntryPtr = std::shared_ptr<StringIntLinkedEntry>;

  // NextString hands out keys ("" when exhausted), NextInt values (0 when exhausted), and
  // NextElement values or entries as Out says (0 or null when exhausted).
  // Writes require external synchronization.
  template <typename Out>
  class StringIntLinkedEnumer final : public StringEnumer,
                                      public IntEnumer,
                                      public Enumeration<Out> {
   public:
    explicit StringIntLinkedEnumer(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    std::string NextString() override { return cursor_.Next(KeyOf()).value_or(std::string()); }
    int32_t NextInt() override { return cursor_.Next(ValueOf()).value_or(0); }
    Out NextElement() override {
      return cursor_
          .Next([](const EntryPtr& e) -> Out {
            if constexpr (std::is_same_v<Out, EntryPtr>) {
              return e;
            } else {
              return e->GetValue();
            }
          })
          .value_or(Out{});
    }

   private:
    OrderedCursor<Core> cursor_;
  };

  // An empty map with 101 buckets, load factor 0.75, no limit and NONE() 0.
  StringIntLinkedMap();
  StringIntLinkedMap(const StringIntLinkedMap&) = delete;
  StringIntLinkedMap& operator=(const StringIntLinkedMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  StringIntLinkedMap(StringIntLinkedMap&& other) noexcept;
  StringIntLinkedMap& operator=(StringIntLinkedMap&& other) noexcept;

  int32_t NONE() const { return none_.load(std::memory_order_relaxed); }
  // Sets the value that stands for "no value"; returns the map itself.
  StringIntLinkedMap& SetNullValue(int32_t none);

  // The puts return the previous value, or NONE() for a new or an empty key. Put appends a new
  // key and leaves a present one in place; PutLast and PutFirst also move a present key.
  int32_t Put(std::string_view key, int32_t value) {
    return PutWith(key, value, PutMode::kNewLast);
  }
  int32_t PutLast(std::string_view key, int32_t value) {
    return PutWith(key, value, PutMode::kLast);
  }
  int32_t PutFirst(std::string_view key, int32_t value) {
    return PutWith(key, value, PutMode::kFirst);
  }
  int32_t Add(std::string_view key, int32_t value) { return Put(key, value); }
  int32_t AddLast(std::string_view key, int32_t value) { return PutLast(key, value); }
  int32_t AddFirst(std::string_view key, int32_t value) { return PutFirst(key, value); }

  int32_t Get(std::string_view key) const { return core_->Get(key).value_or(NONE()); }
  bool ContainsKey(std::string_view key) const { return core_->Contains(key); }
  bool ContainsValue(int32_t value) const;
  int32_t Remove(std::string_view key) { return core_->Remove(key).value_or(NONE()); }
  // The removed value; NONE() for an empty map.
  int32_t RemoveFirst() { return core_->RemoveEdge(true).value_or(NONE()); }
  int32_t RemoveLast() { return core_->RemoveEdge(false).value_or(NONE()); }
  // "" and NONE() on an empty map.
  std::string GetFirstKey() const { return core_->EdgeKey(true).value_or(std::string()); }
  std::string GetLastKey() const { return core_->EdgeKey(false).value_or(std::string()); }
  int32_t GetFirstValue() const { return core_->EdgeValue(true).value_or(NONE()); }
  int32_t GetLastValue() const { return core_->EdgeValue(false).value_or(NONE()); }

  StringIntLinkedEnumer<int32_t> Keys() const { return StringIntLinkedEnumer<int32_t>(core_); }
  StringIntLinkedEnumer<int32_t> Values() const { return StringIntLinkedEnumer<int32_t>(core_); }
  StringIntLinkedEnumer<EntryPtr> Entries() const { return StringIntLinkedEnumer<EntryPtr>(core_); }
  std::vector<std::string> KeyArray() const { return core_->KeyArray(); }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  StringIntLinkedMap& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  void Clear() { core_->Clear(); }
  // Reorders by key with less(a, b), a strict weak ordering; the map then holds new entries.
  void Sort(const std::function<bool(const std::string&, const std::string&)>& less) {
    core_->Sort(less);
  }
  // "{a=1, b=2}" in order.
  std::string ToString() const;

  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  int32_t PutWith(std::string_view key, int32_t value, PutMode mode);

  std::shared_ptr<Core> core_;
  std::atomic<int32_t> none_{0};
};

}  // namespace common::hmap
