#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/hmap/linked_key.h"
#include "common/hmap/linked_key_traits.h"
#include "common/hmap/ordered_core.h"

namespace common::hmap {

// One element of a LinkedSet.
// The key never changes; the links belong to the set, which changes them under its lock.
// Const methods may be called concurrently; anything else needs external synchronization.
class LinkedSetry : public OrderedNode<LinkedSetry, std::shared_ptr<const LinkedKey>, NoValue> {
 public:
  using OrderedNode::OrderedNode;

  const std::shared_ptr<const LinkedKey>& Get() const { return key_; }
  // The key's Hash.
  uint64_t HashCode() const { return key_hash_; }
  // The key's text.
  std::string ToString() const { return key_->ToString(); }
};

// The insertion-ordered set of LinkedKey objects, with put-first and put-last, an optional
// maximum size that evicts from the end opposite to where new keys arrive, sorting and a text
// form. Two key objects are one element when the stored key Equals the other; the set keeps the
// key object of the first put.
// The lock is not re-entrant, and the keys' Equals and Hash and Sort predicates run under it:
// they must not call back into the same set.
// Thread-safe.
class LinkedSet {
  using Core = OrderedCore<LinkedSetry, LinkedKeyTraits>;

 public:
  using KeyPtr = std::shared_ptr<const LinkedKey>;

  // The keys in order; null when exhausted.
  // Writes require external synchronization.
  class KeyEnumer final : public Enumeration<KeyPtr> {
   public:
    explicit KeyEnumer(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    KeyPtr NextElement() override;

   private:
    OrderedCursor<Core> cursor_;
  };

  // An empty set with 101 buckets, load factor 0.75 and no limit.
  LinkedSet();
  static LinkedSet NewLinkedSet() { return LinkedSet(); }
  LinkedSet(const LinkedSet&) = delete;
  LinkedSet& operator=(const LinkedSet&) = delete;
  // A moved-from set may only be destroyed or assigned to.
  LinkedSet(LinkedSet&&) noexcept = default;
  LinkedSet& operator=(LinkedSet&&) noexcept = default;

  // The puts answer true when the key was present already. Put appends a new key and leaves a
  // present one in place; PutLast and PutFirst also move a present key. A null key throws
  // common::util::Exception.
  bool Put(KeyPtr key) { return PutWith(std::move(key), PutMode::kNewLast); }
  bool PutLast(KeyPtr key) { return PutWith(std::move(key), PutMode::kLast); }
  bool PutFirst(KeyPtr key) { return PutWith(std::move(key), PutMode::kFirst); }

  bool Contains(const LinkedKey& key) const { return core_->Contains(key); }
  // True when the key was present.
  bool Remove(const LinkedKey& key) { return core_->Remove(key).has_value(); }
  // The removed key; null for an empty set.
  KeyPtr RemoveFirst() { return core_->RemoveEdgeKey(true).value_or(nullptr); }
  KeyPtr RemoveLast() { return core_->RemoveEdgeKey(false).value_or(nullptr); }
  // Null on an empty set.
  KeyPtr GetFirst() const { return core_->EdgeKey(true).value_or(nullptr); }
  KeyPtr GetLast() const { return core_->EdgeKey(false).value_or(nullptr); }

  KeyEnumer Keys() const { return KeyEnumer(core_); }
  std::vector<KeyPtr> KeyArray() const { return core_->KeyArray(); }

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const { return core_->IsFull(); }
  // A limit of 0 or below means none; it applies from the next new key on.
  LinkedSet& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  void Clear() { core_->Clear(); }
  // Reorders with less(a, b), a strict weak ordering.
  void Sort(const std::function<bool(const LinkedKey&, const LinkedKey&)>& less);
  // "{k1, k2}" in order, each key's ToString.
  std::string ToString() const;

  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  bool PutWith(KeyPtr key, PutMode mode);

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
