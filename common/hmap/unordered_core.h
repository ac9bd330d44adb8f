#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/hmap/table_args.h"

namespace common::hmap {

template <typename Entry, typename Traits>
class UnorderedCore;

// The fields that an unordered core keeps in each entry of a 32-bit-keyed map; the public entry
// types derive from it. A removed entry keeps its chain link, so an enumerator standing on it
// goes on along the chain it was in.
// The chain link belongs to the owning core, which changes it under its lock.
// Writes require external synchronization.
template <typename Derived, typename V>
class UnorderedNode {
 public:
  using ValueType = V;

  UnorderedNode(int32_t key, V value) : key_(key), value_(std::move(value)) {}
  UnorderedNode(const UnorderedNode&) = delete;
  UnorderedNode& operator=(const UnorderedNode&) = delete;

 protected:
  const int32_t key_;
  V value_;

 private:
  template <typename E, typename T>
  friend class UnorderedCore;

  std::shared_ptr<Derived> next_;  // guarded by the owning core's lock
};

// The hash table of the maps without order: bucket chains, growth to 2n+1 buckets at the load
// factor, one lock, no limit that evicts. The bucket index is computed from the key each time
// (Traits::Index(key, length)); enumeration runs over the buckets from the last to the first,
// each chain from its head. An enumerator shares the bucket array it started on, so that array
// stays alive, and keeps walking it after the map has grown.
// The lock is not re-entrant: callbacks given to ForEach, AnyValue and Sort run under it and
// must not call back into the same map.
// Thread-safe.
template <typename Entry, typename Traits>
class UnorderedCore {
 public:
  using Value = typename Entry::ValueType;
  using Ptr = std::shared_ptr<Entry>;
  using Table = std::vector<Ptr>;

  // REQUIRES: CheckTableArgs(capacity, load_factor) passes.
  UnorderedCore(int64_t capacity, float load_factor)
      : table_(std::make_shared<Table>(InitialBuckets(capacity))),
        threshold_(ThresholdFor(table_->size(), load_factor)),
        load_factor_(load_factor) {}
  UnorderedCore(const UnorderedCore&) = delete;
  UnorderedCore& operator=(const UnorderedCore&) = delete;

  ~UnorderedCore() { ReleaseChainsLocked(); }

  // Runs update(stored value) for a present key and returns what it returns; otherwise stores a
  // new entry with make() as its value and returns nullopt.
  template <typename Update, typename Make>
  std::optional<Value> Upsert(int32_t key, Update&& update, Make&& make) {
    std::lock_guard lock(mu_);
    return UpsertLocked(key, update, make);
  }

  std::optional<Value> Put(int32_t key, Value value) {
    return Upsert(
        key, [&value](Value& stored) { return std::exchange(stored, std::move(value)); },
        [&value] { return std::move(value); });
  }

  // Runs update(stored value) for a present key; nullopt and no change for an absent key.
  template <typename Update>
  auto UpdateIfPresent(int32_t key, Update&& update)
      -> std::optional<std::invoke_result_t<Update&, Value&>> {
    std::lock_guard lock(mu_);
    Entry* e = FindLocked(key);
    if (e == nullptr) return std::nullopt;
    return update(e->value_);
  }

  std::optional<Value> Get(int32_t key) {
    std::lock_guard lock(mu_);
    Entry* e = FindLocked(key);
    if (e == nullptr) return std::nullopt;
    return e->value_;
  }

  bool Contains(int32_t key) {
    std::lock_guard lock(mu_);
    return FindLocked(key) != nullptr;
  }

  template <typename Pred>
  bool AnyValue(Pred&& pred) {
    std::lock_guard lock(mu_);
    bool found = false;
    ForEachLocked([&](const Entry& e) { found = found || pred(std::as_const(e.value_)); });
    return found;
  }

  // Removes the key and leaves `removed_value` in the entry; returns the value it held, or
  // nullopt when absent.
  std::optional<Value> Remove(int32_t key, Value removed_value) {
    std::lock_guard lock(mu_);
    Table& table = *table_;
    Ptr* slot = &table[Traits::Index(key, table.size())];
    while (*slot != nullptr && (*slot)->key_ != key) slot = &(*slot)->next_;
    if (*slot == nullptr) return std::nullopt;
    Ptr taken = *slot;
    *slot = taken->next_;
    count_.store(Size() - 1, std::memory_order_relaxed);
    return std::exchange(taken->value_, std::move(removed_value));
  }

  // Calls f(entry) for every entry in enumeration order, under the lock.
  template <typename F>
  void ForEach(F&& f) {
    std::lock_guard lock(mu_);
    ForEachLocked(f);
  }

  // Empties every bucket; the table keeps its length. Entries held elsewhere lose their chain
  // links.
  void Clear() {
    std::lock_guard lock(mu_);
    ReleaseChainsLocked();
    count_.store(0, std::memory_order_relaxed);
  }

  // Puts every pair back, in the order of less(key, key) (a strict weak ordering), into the
  // emptied table as new entries; as the map keeps no order, only the order within each chain
  // changes. If less throws, the map is unchanged.
  template <typename Less>
  void Sort(Less&& less) {
    std::lock_guard lock(mu_);
    std::vector<Ptr> entries;
    entries.reserve(static_cast<size_t>(Size()));
    const Table& table = *table_;
    for (size_t i = table.size(); i-- > 0;) {
      for (Ptr e = table[i]; e != nullptr; e = e->next_) entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [&less](const Ptr& a, const Ptr& b) { return less(a->key_, b->key_); });
    ReleaseChainsLocked();
    count_.store(0, std::memory_order_relaxed);
    for (const Ptr& e : entries) {
      const Value& value = e->value_;
      UpsertLocked(
          e->key_, [&value](Value& stored) { return std::exchange(stored, value); },
          [&value] { return value; });
    }
  }

  int64_t Size() const { return count_.load(std::memory_order_relaxed); }
  int64_t Max() const { return max_.load(std::memory_order_relaxed); }
  void SetMax(int64_t max) { max_.store(max, std::memory_order_relaxed); }

  size_t BucketCount() {
    std::lock_guard lock(mu_);
    return table_->size();
  }

  // Where an enumerator stands: the array it walks, the buckets not yet visited, the entry to
  // hand out next.
  struct Position {
    std::shared_ptr<const Table> table;
    size_t index = 0;
    Ptr entry;
  };

  Position Start() {
    std::lock_guard lock(mu_);
    return Position{table_, table_->size(), nullptr};
  }

  // Moves `at` to the next entry to hand out, if any; true when there is one.
  bool Settle(Position& at) {
    std::lock_guard lock(mu_);
    return SettleLocked(at);
  }

  // One enumerator step: nullopt when nothing is left; otherwise f(entry) for the entry handed
  // out, and `at` moves to that entry's successor in its chain.
  template <typename F>
  auto Advance(Position& at, F&& f) -> std::optional<std::invoke_result_t<F&, const Ptr&>> {
    std::lock_guard lock(mu_);
    if (!SettleLocked(at)) return std::nullopt;
    Ptr handed = std::move(at.entry);
    at.entry = handed->next_;
    return f(std::as_const(handed));
  }

 private:
  template <typename Update, typename Make>
  std::optional<Value> UpsertLocked(int32_t key, Update&& update, Make&& make) {
    if (Entry* e = FindLocked(key)) return update(e->value_);
    if (Size() >= threshold_) GrowLocked();
    Table& table = *table_;
    Ptr& head = table[Traits::Index(key, table.size())];
    auto entry = std::make_shared<Entry>(key, make());
    entry->next_ = std::move(head);
    head = std::move(entry);
    count_.store(Size() + 1, std::memory_order_relaxed);
    return std::nullopt;
  }

  Entry* FindLocked(int32_t key) {
    const Table& table = *table_;
    for (Entry* e = table[Traits::Index(key, table.size())].get(); e != nullptr;
         e = e->next_.get()) {
      if (e->key_ == key) return e;
    }
    return nullptr;
  }

  template <typename F>
  void ForEachLocked(F&& f) {
    const Table& table = *table_;
    for (size_t i = table.size(); i-- > 0;) {
      for (Entry* e = table[i].get(); e != nullptr; e = e->next_.get()) f(std::as_const(*e));
    }
  }

  bool SettleLocked(Position& at) {
    while (at.entry == nullptr && at.index > 0) at.entry = (*at.table)[--at.index];
    return at.entry != nullptr;
  }

  // The old array is left as it was (enumerators may still walk it); the entries move to the
  // new one.
  void GrowLocked() {
    const Table& old = *table_;
    const size_t length = old.size() * 2 + 1;
    auto grown = std::make_shared<Table>(length);
    for (size_t i = old.size(); i-- > 0;) {
      Ptr e = old[i];
      while (e != nullptr) {
        Ptr next = e->next_;
        Ptr& head = (*grown)[Traits::Index(e->key_, length)];
        e->next_ = std::move(head);
        head = std::move(e);
        e = std::move(next);
      }
    }
    table_ = std::move(grown);
    threshold_ = ThresholdFor(length, load_factor_);
  }

  // Empties the buckets of the current array, one entry at a time so that long chains cannot
  // exhaust the stack; entries held elsewhere lose their chain links.
  void ReleaseChainsLocked() {
    for (Ptr& head : *table_) {
      Ptr chain = std::move(head);
      while (chain != nullptr) {
        Ptr next = std::move(chain->next_);
        chain = std::move(next);
      }
    }
  }

  std::mutex mu_;
  std::shared_ptr<Table> table_;   // the pointer and the array's slots are guarded by mu_
  std::atomic<int64_t> count_{0};  // written under mu_
  int64_t threshold_;              // guarded by mu_
  const float load_factor_;
  std::atomic<int64_t> max_{0};
};

// The walk of an enumerator over an unordered core.
// Writes require external synchronization.
template <typename Core>
class BucketCursor {
 public:
  explicit BucketCursor(std::shared_ptr<Core> core) : core_(std::move(core)), at_(core_->Start()) {}

  bool HasMore() { return core_->Settle(at_); }

  // nullopt when exhausted; otherwise f(entry) for the entry handed out.
  template <typename F>
  auto Next(F&& f) {
    return core_->Advance(at_, f);
  }

 private:
  std::shared_ptr<Core> core_;
  typename Core::Position at_;
};

}  // namespace common::hmap
