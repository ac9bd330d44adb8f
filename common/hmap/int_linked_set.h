#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/hmap/key_traits.h"
#include "common/hmap/ordered_core.h"

namespace common::hmap {

// One element of an IntLinkedSet.
// The key never changes; the links belong to the set, which changes them under its lock.
// Const methods may be called concurrently; anything else needs external synchronization.
class IntLinkedSetry : public OrderedNode<IntLinkedSetry, int32_t, NoValue> {
 public:
  using OrderedNode::OrderedNode;

  int32_t Get() const { return key_; }
  bool Equals(const IntLinkedSetry& other) const { return key_ == other.key_; }
  // The key widened with its sign, read unsigned.
  uint64_t HashCode() const { return key_hash_; }
  std::string ToString() const { return std::to_string(key_); }
};

// The insertion-ordered set of 32-bit integers, with put-first and put-last, an optional
// maximum size that evicts from the end opposite to where new keys arrive, sorting and a text
// form. Where a key "as a value" is answered, it is an std::optional that is empty for "none".
// The lock is not re-entrant: a Sort predicate must not call back into the same set.
// Thread-safe.
class IntLinkedSet {
  using Core = OrderedCore<IntLinkedSetry, SignWidenedIntTraits>;

 public:
  // The keys in order; 0 when exhausted.
  // Writes require external synchronization.
  class IntEnumerSetImpl final : public IntEnumer {
   public:
    explicit IntEnumerSetImpl(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    int32_t NextInt() override;

   private:
    OrderedCursor<Core> cursor_;
  };

  // An empty set with 101 buckets, load factor 0.75 and no limit.
  IntLinkedSet();
  IntLinkedSet(const IntLinkedSet&) = delete;
  IntLinkedSet& operator=(const IntLinkedSet&) = delete;
  // A moved-from set may only be destroyed or assigned to.
  IntLinkedSet(IntLinkedSet&&) noexcept = default;
  IntLinkedSet& operator=(IntLinkedSet&&) noexcept = default;

  // The three puts return the key when it was present and nullopt for a new key. Put appends a
  // new key and leaves a present one in place; PutLast and PutFirst also move a present key.
  std::optional<int32_t> Put(int32_t key) { return PutWith(key, PutMode::kNewLast); }
  std::optional<int32_t> PutLast(int32_t key) { return PutWith(key, PutMode::kLast); }
  std::optional<int32_t> PutFirst(int32_t key) { return PutWith(key, PutMode::kFirst); }

  bool Contains(int32_t key) const { return core_->Contains(key); }
  // The key when it was present, nullopt otherwise.
  std::optional<int32_t> Remove(int32_t key);
  // The removed key; nullopt for an empty set.
  std::optional<int32_t> RemoveFirst() { return core_->RemoveEdgeKey(true); }
  std::optional<int32_t> RemoveLast() { return core_->RemoveEdgeKey(false); }
  // 0 on an empty set.
  int32_t GetFirst() const { return core_->EdgeKey(true).value_or(0); }
  int32_t GetLast() const { return core_->EdgeKey(false).value_or(0); }

  IntEnumerSetImpl Keys() const { return IntEnumerSetImpl(core_); }
  std::vector<int32_t> KeyArray() const { return core_->KeyArray(); }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  IntLinkedSet& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  void Clear() { core_->Clear(); }
  // Reorders with less(a, b), a strict weak ordering.
  void Sort(const std::function<bool(int32_t, int32_t)>& less) { core_->Sort(less); }
  // "{3, 1}" in order.
  std::string ToString() const;

  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  std::optional<int32_t> PutWith(int32_t key, PutMode mode);

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
