#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/hmap/table_args.h"

namespace common::hmap {

// Where a put places a new key and whether it moves a present one.
enum class PutMode {
  kFirst = 1,     // new key at the front; a present key moves to the front
  kLast = 2,      // new key at the end; a present key moves to the end
  kNewFirst = 3,  // new key at the front; a present key keeps its place
  kNewLast = 4,   // new key at the end; a present key keeps its place
};

// What a new key does when the map holds its maximum: evict from the opposite end, or be refused.
enum class Limit { kEvict, kRefuse };

// The value slot of a set's elements.
struct NoValue {};

template <typename Entry, typename Traits>
class OrderedCore;

// The fields that an ordered core keeps in each entry. The public entry types of the maps derive
// from it (Derived names them) and add their own methods. Entries are shared: a removed entry,
// or one detached by Sort, stays valid for whoever still holds it, without its links.
// The links belong to the owning core, which changes them under its lock.
// Writes require external synchronization.
template <typename Derived, typename K, typename V>
class OrderedNode : public std::enable_shared_from_this<Derived> {
 public:
  using KeyType = K;
  using ValueType = V;

  OrderedNode(K key, uint64_t key_hash, V value)
      : key_(std::move(key)), key_hash_(key_hash), value_(std::move(value)) {}
  OrderedNode(const OrderedNode&) = delete;
  OrderedNode& operator=(const OrderedNode&) = delete;

 protected:
  const K key_;
  const uint64_t key_hash_;
  [[no_unique_address]] V value_;

 private:
  template <typename E, typename T>
  friend class OrderedCore;

  // All three are guarded by the owning core's lock.
  std::shared_ptr<Derived> hash_next_;
  Derived* link_next_ = nullptr;
  Derived* link_prev_ = nullptr;
};

// The one ordered hash table of the family: bucket chains plus a circular order list behind a
// sentinel, put modes, a size limit that evicts from the end opposite to where new keys arrive,
// growth to 2n+1 buckets at the load factor, and one lock. The maps and sets are thin wrappers
// that pick the entry type and the key policy, and turn "no entry" results into their own.
//
// Traits gives the key policy:
//   Key (stored), KeyArg (what a put takes), Lookup (what a lookup takes),
//   static Lookup View(const KeyArg&), static KeyArg Arg(const Key&), static Key Make(KeyArg),
//   static uint64_t Hash(Lookup): the bucket hash, kept in the entry and reused by growth,
//   static bool Equal(const Key& stored, Lookup).
//
// Enumerators hold no lock between steps; each step takes it for the moment it reads the links,
// which, with shared entries, keeps a step safe while other tasks change the map.
// The lock is not re-entrant. Traits::Hash and Equal, sort predicates and the callbacks given to
// ForEach and AnyValue run under it and must not call back into the same map.
// Thread-safe.
template <typename Entry, typename Traits>
class OrderedCore {
 public:
  using Key = typename Traits::Key;
  using KeyArg = typename Traits::KeyArg;
  using Lookup = typename Traits::Lookup;
  using Value = typename Entry::ValueType;
  using Ptr = std::shared_ptr<Entry>;

  // REQUIRES: CheckTableArgs(capacity, load_factor) passes.
  OrderedCore(int64_t capacity, float load_factor)
      : table_(InitialBuckets(capacity)),
        header_(std::make_shared<Entry>(Key{}, 0, Value{})),
        threshold_(ThresholdFor(table_.size(), load_factor)),
        load_factor_(load_factor) {
    header_->link_next_ = header_.get();
    header_->link_prev_ = header_.get();
  }
  OrderedCore(const OrderedCore&) = delete;
  OrderedCore& operator=(const OrderedCore&) = delete;

  ~OrderedCore() { DetachAllLocked(/*clear_values=*/false); }

  // Runs update(stored value) for a present key and returns what it returns; otherwise stores a
  // new entry with make() as its value and returns nullopt. A new key that meets a full map is
  // refused (nullopt, nothing stored) under Limit::kRefuse.
  template <typename Update, typename Make>
  std::optional<Value> Upsert(KeyArg key, PutMode mode, Limit limit, Update&& update, Make&& make) {
    std::lock_guard lock(mu_);
    return UpsertLocked(std::move(key), mode, limit, update, make);
  }

  // Stores the value; returns the previous one, or nullopt for a new key.
  std::optional<Value> Put(KeyArg key, Value value, PutMode mode) {
    return Upsert(
        std::move(key), mode, Limit::kEvict,
        [&value](Value& stored) { return std::exchange(stored, std::move(value)); },
        [&value] { return std::move(value); });
  }

  std::optional<Value> Get(Lookup key) {
    std::lock_guard lock(mu_);
    Entry* e = FindLocked(key);
    if (e == nullptr) return std::nullopt;
    return e->value_;
  }

  // Get that also moves a found entry to the end of the order.
  std::optional<Value> GetAndMoveLast(Lookup key) {
    std::lock_guard lock(mu_);
    Entry* e = FindLocked(key);
    if (e == nullptr) return std::nullopt;
    if (header_->link_prev_ != e) {
      UnlinkOrder(e);
      LinkBefore(header_.get(), e);
    }
    return e->value_;
  }

  bool Contains(Lookup key) {
    std::lock_guard lock(mu_);
    return FindLocked(key) != nullptr;
  }

  // True when pred(value) holds for some entry; every bucket is examined.
  template <typename Pred>
  bool AnyValue(Pred&& pred) {
    std::lock_guard lock(mu_);
    for (const Ptr& head : table_) {
      for (Entry* e = head.get(); e != nullptr; e = e->hash_next_.get()) {
        if (pred(std::as_const(e->value_))) return true;
      }
    }
    return false;
  }

  // Removes the key; returns the value it held, or nullopt when absent.
  std::optional<Value> Remove(Lookup key) {
    std::lock_guard lock(mu_);
    Entry* e = FindLocked(key);
    if (e == nullptr) return std::nullopt;
    return RemoveLocked(e);
  }

  // Removes the first (or last) entry in order; nullopt for an empty map.
  std::optional<Value> RemoveEdge(bool first) {
    std::lock_guard lock(mu_);
    Entry* e = EdgeLocked(first);
    if (e == nullptr) return std::nullopt;
    return RemoveLocked(e);
  }

  // Removes the first (or last) entry in order and returns its key; nullopt for an empty map.
  std::optional<Key> RemoveEdgeKey(bool first) {
    std::lock_guard lock(mu_);
    Entry* e = EdgeLocked(first);
    if (e == nullptr) return std::nullopt;
    std::optional<Key> key(e->key_);
    RemoveLocked(e);
    return key;
  }

  std::optional<Key> EdgeKey(bool first) {
    std::lock_guard lock(mu_);
    Entry* e = EdgeLocked(first);
    if (e == nullptr) return std::nullopt;
    return e->key_;
  }

  std::optional<Value> EdgeValue(bool first) {
    std::lock_guard lock(mu_);
    Entry* e = EdgeLocked(first);
    if (e == nullptr) return std::nullopt;
    return e->value_;
  }

  std::vector<Key> KeyArray() {
    std::lock_guard lock(mu_);
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(count_.load(std::memory_order_relaxed)));
    for (Entry* e = header_->link_next_; e != header_.get(); e = e->link_next_) {
      keys.push_back(e->key_);
    }
    return keys;
  }

  // Calls f(entry) for every entry in order, under the lock.
  template <typename F>
  void ForEach(F&& f) {
    std::lock_guard lock(mu_);
    for (Entry* e = header_->link_next_; e != header_.get(); e = e->link_next_) {
      f(std::as_const(*e));
    }
  }

  // The first entry in order, or null; where an enumerator starts.
  Ptr Head() {
    std::lock_guard lock(mu_);
    Entry* e = EdgeLocked(true);
    return e == nullptr ? nullptr : e->shared_from_this();
  }

  // One enumerator step: nullopt when `cursor` is null; otherwise returns f(cursor) and moves
  // `cursor` to the next entry in order, or to null after the last entry or after an entry that
  // has left the map (it has no order links).
  template <typename F>
  auto Advance(Ptr& cursor, F&& f) -> std::optional<std::invoke_result_t<F&, const Ptr&>> {
    std::lock_guard lock(mu_);
    if (cursor == nullptr) return std::nullopt;
    auto out = f(std::as_const(cursor));
    Entry* next = cursor->link_next_;
    cursor = (next == nullptr || next == header_.get()) ? nullptr : next->shared_from_this();
    return out;
  }

  int64_t Size() const { return count_.load(std::memory_order_relaxed); }
  int64_t Max() const { return max_.load(std::memory_order_relaxed); }
  bool IsFull() const {
    const int64_t max = Max();
    return max > 0 && Size() >= max;
  }
  // Takes effect from the next new key on; nothing is evicted now.
  void SetMax(int64_t max) { max_.store(max, std::memory_order_relaxed); }

  // The value that entries are left holding when they leave the map (Value{} at first).
  void SetVacantValue(Value vacant) {
    std::lock_guard lock(mu_);
    vacant_ = std::move(vacant);
  }

  // Removes every entry; the table keeps its length.
  void Clear() {
    std::lock_guard lock(mu_);
    DetachAllLocked(/*clear_values=*/true);
  }

  // Rebuilds the map in the order of less(key, key) (a strict weak ordering; entries it does not
  // separate keep their order) by putting every pair back with PutMode::kNewLast, so a limit
  // lowered below the size evicts as such puts do. The map then holds new entries; the old ones
  // are detached and keep their keys and values. If less throws, the map is unchanged.
  template <typename Less>
  void Sort(Less&& less) {
    std::lock_guard lock(mu_);
    std::vector<Ptr> entries;
    entries.reserve(static_cast<size_t>(count_.load(std::memory_order_relaxed)));
    for (Entry* e = header_->link_next_; e != header_.get(); e = e->link_next_) {
      entries.push_back(e->shared_from_this());
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [&less](const Ptr& a, const Ptr& b) { return less(a->key_, b->key_); });
    DetachAllLocked(/*clear_values=*/false);
    for (const Ptr& e : entries) {
      const Value& value = e->value_;
      UpsertLocked(
          Traits::Arg(e->key_), PutMode::kNewLast, Limit::kEvict,
          [&value](Value& stored) { return std::exchange(stored, value); },
          [&value] { return value; });
    }
  }

  size_t BucketCount() {
    std::lock_guard lock(mu_);
    return table_.size();
  }

 private:
  template <typename Update, typename Make>
  std::optional<Value> UpsertLocked(KeyArg key, PutMode mode, Limit limit, Update&& update,
                                    Make&& make) {
    const Lookup view = Traits::View(key);
    const uint64_t hash = Traits::Hash(view);
    if (Entry* e = FindLocked(view, hash)) {
      std::optional<Value> previous(update(e->value_));
      if (mode == PutMode::kFirst && header_->link_next_ != e) {
        UnlinkOrder(e);
        LinkAfter(header_.get(), e);
      } else if (mode == PutMode::kLast && header_->link_prev_ != e) {
        UnlinkOrder(e);
        LinkBefore(header_.get(), e);
      }
      return previous;
    }
    const bool at_front = mode == PutMode::kFirst || mode == PutMode::kNewFirst;
    const int64_t max = Max();
    if (max > 0) {
      if (limit == Limit::kRefuse && Size() >= max) return std::nullopt;
      while (Size() >= max) RemoveLocked(EdgeLocked(!at_front));
    }
    if (Size() >= threshold_) GrowLocked();
    auto entry = std::make_shared<Entry>(Traits::Make(std::move(key)), hash, make());
    Entry* raw = entry.get();
    Ptr& head = table_[hash % table_.size()];
    entry->hash_next_ = std::move(head);
    head = std::move(entry);
    if (at_front) {
      LinkAfter(header_.get(), raw);
    } else {
      LinkBefore(header_.get(), raw);
    }
    count_.store(Size() + 1, std::memory_order_relaxed);
    return std::nullopt;
  }

  Entry* FindLocked(Lookup key) { return FindLocked(key, Traits::Hash(key)); }

  Entry* FindLocked(Lookup key, uint64_t hash) {
    for (Entry* e = table_[hash % table_.size()].get(); e != nullptr; e = e->hash_next_.get()) {
      if (e->key_hash_ == hash && Traits::Equal(e->key_, key)) return e;
    }
    return nullptr;
  }

  // The first or last entry in order, or null for an empty map.
  Entry* EdgeLocked(bool first) {
    Entry* e = first ? header_->link_next_ : header_->link_prev_;
    return e == header_.get() ? nullptr : e;
  }

  // REQUIRES: `e` is in the map. Takes its value and leaves it without links.
  Value RemoveLocked(Entry* e) {
    Ptr* slot = &table_[e->key_hash_ % table_.size()];
    while (slot->get() != e) slot = &(*slot)->hash_next_;
    Ptr taken = std::move(*slot);
    *slot = std::move(taken->hash_next_);
    UnlinkOrder(e);
    count_.store(Size() - 1, std::memory_order_relaxed);
    return std::exchange(e->value_, vacant_);
  }

  void GrowLocked() {
    const size_t length = table_.size() * 2 + 1;
    std::vector<Ptr> grown(length);
    for (size_t i = table_.size(); i-- > 0;) {
      Ptr e = std::move(table_[i]);
      while (e != nullptr) {
        Ptr next = std::move(e->hash_next_);
        Ptr& head = grown[e->key_hash_ % length];
        e->hash_next_ = std::move(head);
        head = std::move(e);
        e = std::move(next);
      }
    }
    table_.swap(grown);
    threshold_ = ThresholdFor(length, load_factor_);
  }

  // Empties the buckets and the order list. Entries held elsewhere lose their links (and, with
  // clear_values, their values); chains are released one entry at a time so that long chains
  // cannot exhaust the stack.
  void DetachAllLocked(bool clear_values) {
    Entry* e = header_->link_next_;
    while (e != header_.get()) {
      Entry* next = e->link_next_;
      e->link_next_ = nullptr;
      e->link_prev_ = nullptr;
      if (clear_values) e->value_ = vacant_;
      e = next;
    }
    header_->link_next_ = header_.get();
    header_->link_prev_ = header_.get();
    for (Ptr& head : table_) {
      Ptr chain = std::move(head);
      while (chain != nullptr) {
        Ptr next = std::move(chain->hash_next_);
        chain = std::move(next);
      }
    }
    count_.store(0, std::memory_order_relaxed);
  }

  static void UnlinkOrder(Entry* e) {
    e->link_prev_->link_next_ = e->link_next_;
    e->link_next_->link_prev_ = e->link_prev_;
    e->link_next_ = nullptr;
    e->link_prev_ = nullptr;
  }

  static void LinkAfter(Entry* at, Entry* e) {
    e->link_prev_ = at;
    e->link_next_ = at->link_next_;
    at->link_next_->link_prev_ = e;
    at->link_next_ = e;
  }

  static void LinkBefore(Entry* at, Entry* e) { LinkAfter(at->link_prev_, e); }

  std::mutex mu_;
  std::vector<Ptr> table_;         // guarded by mu_
  const Ptr header_;               // its links are guarded by mu_
  std::atomic<int64_t> count_{0};  // written under mu_
  int64_t threshold_;              // guarded by mu_
  const float load_factor_;
  std::atomic<int64_t> max_{0};
  Value vacant_{};  // guarded by mu_
};

// The walk of an enumerator over an ordered core: the entry to hand out next, plus the core, so
// that neither is freed while the enumerator lives.
// Writes require external synchronization.
template <typename Core>
class OrderedCursor {
 public:
  explicit OrderedCursor(std::shared_ptr<Core> core)
      : core_(std::move(core)), entry_(core_->Head()) {}

  bool HasMore() const { return entry_ != nullptr; }

  // nullopt when exhausted; otherwise f(entry) for the entry handed out.
  template <typename F>
  auto Next(F&& f) {
    return core_->Advance(entry_, f);
  }

 private:
  std::shared_ptr<Core> core_;
  typename Core::Ptr entry_;
};

}  // namespace common::hmap
