#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/hmap/enumer.h"

namespace tools::util {

class StringLongLinkedMap;

// One entry of a StringLongLinkedMap: a key, its hash and a 64-bit value.
// Writes require external synchronization.
class StringLongLinkedEntry {
 public:
  const std::string& GetKey() const { return key_; }
  int64_t GetValue() const { return value_; }
  // Stores the value and returns the old one.
  int64_t SetValue(int64_t value);
  // Same key; the value is ignored.
  bool Equals(const StringLongLinkedEntry& other) const { return key_ == other.key_; }
  uint64_t HashCode() const { return key_hash_; }
  // "key=value".
  std::string ToString() const;

 private:
  friend class StringLongLinkedMap;
  friend class StringLongLinkedEnumer;

  std::string key_;
  uint64_t key_hash_ = 0;
  int64_t value_ = 0;
  std::shared_ptr<StringLongLinkedEntry> hash_next_;
  std::shared_ptr<StringLongLinkedEntry> link_next_;
  StringLongLinkedEntry* link_prev_ = nullptr;
};

// Walks a map's live order list (no copy, no lock); it keeps the entries it stands on alive, so it
// stays valid when the map changes or is gone, and simply ends at a removed entry.
// One enumerator is used by one task at a time.
class StringLongLinkedEnumer : public common::hmap::StringEnumer {
 public:
  enum Type { kKey = 1, kValue = 2, kEntry = 3 };
  using Element = std::variant<std::monostate, std::string, int64_t, std::shared_ptr<const StringLongLinkedEntry>>;

  StringLongLinkedEnumer(std::shared_ptr<StringLongLinkedEntry> first,
                         std::shared_ptr<StringLongLinkedEntry> header, int type);

  bool HasMoreElements() override;
  // The key, the value or the entry as the type says; monostate when exhausted.
  Element NextElement();
  // The next value, 0 when exhausted.
  int64_t NextLong();
  // The next key, "" when exhausted.
  std::string NextString() override;

 private:
  std::shared_ptr<StringLongLinkedEntry> Advance();

  std::shared_ptr<StringLongLinkedEntry> entry_;
  std::shared_ptr<StringLongLinkedEntry> header_;
  int type_;
};

// A text-to-64-bit-integer hash map that keeps an order of its entries (insertion order unless
// moved by PutFirst/PutLast or Sort): chained buckets (capacity 101 growing to 2n+1 at a load
// factor of 0.75), an optional maximum size that evicts from the opposite end, and a value NONE
// (0 unless set) for a missing key. The empty key is never stored.
// Thread-safe for the locking operations; the walks of the enumerators, Size/IsEmpty/IsFull and
// the setters take no lock.
class StringLongLinkedMap {
 public:
  StringLongLinkedMap();
  // Throws common::util::Exception for a negative capacity or a load factor not above 0.
  StringLongLinkedMap(int64_t capacity, float load_factor);
  StringLongLinkedMap(const StringLongLinkedMap&) = delete;
  StringLongLinkedMap& operator=(const StringLongLinkedMap&) = delete;
  ~StringLongLinkedMap();

  int64_t Get(std::string_view key);
  bool ContainsKey(std::string_view key);
  bool ContainsValue(int64_t value);
  // Each returns the old value, or NONE for a new key.
  int64_t Put(std::string_view key, int64_t value);
  int64_t PutLast(std::string_view key, int64_t value);
  int64_t PutFirst(std::string_view key, int64_t value);
  // Exactly Put, PutLast, PutFirst: the value is replaced, not summed.
  int64_t Add(std::string_view key, int64_t value) { return Put(key, value); }
  int64_t AddLast(std::string_view key, int64_t value) { return PutLast(key, value); }
  int64_t AddFirst(std::string_view key, int64_t value) { return PutFirst(key, value); }
  int64_t Remove(std::string_view key);
  // NONE on an empty map.
  int64_t RemoveFirst();
  int64_t RemoveLast();
  std::string GetFirstKey();
  std::string GetLastKey();
  int64_t GetFirstValue();
  int64_t GetLastValue();
  std::vector<std::string> KeyArray();

  std::unique_ptr<StringLongLinkedEnumer> Keys();
  std::unique_ptr<StringLongLinkedEnumer> Values();
  std::unique_ptr<StringLongLinkedEnumer> Entries();

  int Size() const { return count_.load(); }
  bool IsEmpty() const { return count_.load() == 0; }
  bool IsFull() const { return max_.load() > 0 && count_.load() >= max_.load(); }
  StringLongLinkedMap& SetMax(int max) {
    max_.store(max);
    return *this;
  }
  StringLongLinkedMap& SetNullValue(int64_t none) {
    none_.store(none);
    return *this;
  }
  int64_t NONE() const { return none_.load(); }

  void Clear();
  // Reorders the entries by key (`less` tells whether the first key sorts before the second).
  void Sort(const std::function<bool(const std::string&, const std::string&)>& less);
  // "{a=1, b=2}".
  std::string ToString();

  // Number of buckets, for tests of growth.
  size_t Capacity();

 private:
  enum class Mode { kFirst, kLast, kPlain };
  using EntryPtr = std::shared_ptr<StringLongLinkedEntry>;

  static uint64_t Hash(std::string_view key);
  std::unique_ptr<StringLongLinkedEnumer> Enumer(int type);
  size_t Bucket(uint64_t key_hash) const { return key_hash % table_.size(); }
  StringLongLinkedEntry* Find(std::string_view key) const;  // REQUIRES: mu_ held
  int64_t PutLocked(std::string_view key, int64_t value, Mode mode);  // REQUIRES: mu_ held
  int64_t RemoveLocked(StringLongLinkedEntry* entry);                 // REQUIRES: mu_ held
  void Rehash();                                                      // REQUIRES: mu_ held
  void ClearLocked();                                                 // REQUIRES: mu_ held
  void Chain(const EntryPtr& entry, StringLongLinkedEntry* prev);     // REQUIRES: mu_ held
  EntryPtr Unchain(StringLongLinkedEntry* entry);                     // REQUIRES: mu_ held

  std::mutex mu_;
  std::vector<EntryPtr> table_;  // guarded by mu_
  EntryPtr header_;              // sentinel of the circular order list
  std::atomic<int> count_{0};    // written under mu_
  int64_t threshold_;            // guarded by mu_
  const float load_factor_;
  std::atomic<int> max_{0};
  std::atomic<int64_t> none_{0};
};

}  // namespace tools::util
