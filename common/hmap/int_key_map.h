#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/hmap/entry_projections.h"
#include "common/hmap/enumer.h"
#include "common/hmap/table_args.h"
#include "common/hmap/text_form.h"
#include "common/hmap/unordered_core.h"
#include "common/hmap/value_traits.h"
#include "common/util/error.h"

namespace common::hmap {

// The bucket hash of IntKeyMap: the key XOR its arithmetic right shifts by 20, 12, 7 and 4 bits
// (each of the key itself), with bit 31 cleared. Key 128 gives 137, key -1 gives 2147483647.
inline uint32_t MixedKeyHash(int32_t key) {
  const int32_t mixed = key ^ (key >> 20) ^ (key >> 12) ^ (key >> 7) ^ (key >> 4);
  return static_cast<uint32_t>(mixed) & 0x7FFFFFFFu;
}

struct MixedKeyIndex {
  static size_t Index(int32_t key, size_t length) { return MixedKeyHash(key) % length; }
};

// One pair of an IntKeyMap. Its accessors are not synchronized with the map: use them from the
// task that fills the map.
// Writes require external synchronization.
template <typename V>
class IntKeyEntry : public UnorderedNode<IntKeyEntry<V>, V> {
  using Base = UnorderedNode<IntKeyEntry<V>, V>;

 public:
  using Base::Base;

  int32_t GetKey() const { return this->key_; }
  const V& GetValue() const { return this->value_; }
  // Stores the value and returns the previous one. An empty value (see IsEmptyValue) is refused:
  // the entry keeps its value and the result is V{}.
  V SetValue(V value) {
    if (IsEmptyValue(value)) return V{};
    return std::exchange(this->value_, std::move(value));
  }
  bool Equals(const IntKeyEntry& other) const { return this->key_ == other.key_; }
  int32_t HashCode() const { return this->key_; }
  std::string ToString() const {
    return std::to_string(this->key_) + "=" + FormatValue(this->value_);
  }
};

// The hash map from 32-bit keys to values of type V that keeps no order, has no limit and never
// evicts. Absent keys answer V{} (see value_traits.h). Enumeration runs over the buckets from
// the last to the first, each chain from its most recent key; an enumerator keeps walking the
// bucket array it started on when the map grows meanwhile.
// The entries' own accessors need external synchronization (see IntKeyEntry).
// Thread-safe.
template <typename V>
class IntKeyMap {
  using Core = UnorderedCore<IntKeyEntry<V>, MixedKeyIndex>;

 public:
  using Entry = IntKeyEntry<V>;
  using EntryPtr = std::shared_ptr<Entry>;

  // NextElement hands out what Proj takes from an entry (the key, the value or the entry),
  // NextInt the key. When exhausted they throw common::util::Exception "Panic NextElement no
  // more next" and "Panic NextInt no more next"; ask HasMoreElements first.
  // Writes require external synchronization.
  template <typename Out, typename Proj>
  class IntKeyEnumer final : public IntEnumer, public Enumeration<Out> {
   public:
    explicit IntKeyEnumer(std::shared_ptr<Core> core) : cursor_(std::move(core)) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    Out NextElement() override {
      auto out = cursor_.Next(Proj());
      if (!out.has_value()) throw util::Exception("Panic NextElement no more next");
      return *std::move(out);
    }
    int32_t NextInt() override {
      auto out = cursor_.Next(KeyOf());
      if (!out.has_value()) throw util::Exception("Panic NextInt no more next");
      return *out;
    }

   private:
    BucketCursor<Core> cursor_;
  };

  using KeyEnumer = IntKeyEnumer<int32_t, KeyOf>;
  using ValueEnumer = IntKeyEnumer<V, ValueOf>;
  using EntryEnumer = IntKeyEnumer<EntryPtr, EntryOf>;

  // An empty map with 101 buckets and load factor 0.75.
  IntKeyMap() : IntKeyMap(kDefaultCapacity, kDefaultLoadFactor) {}

  // A map with `capacity` buckets (1 for 0). Throws common::util::Exception "Capacity Error: %d"
  // or "Load Count Error: %f" for a negative capacity or a load factor not above 0.
  static IntKeyMap Create(int64_t capacity, float load_factor) {
    CheckTableArgs(capacity, load_factor);
    return IntKeyMap(capacity, load_factor);
  }

  // As Create, but answers invalid arguments with null instead of an exception.
  static std::unique_ptr<IntKeyMap> NewIntKeyMap(int64_t capacity, float load_factor) {
    try {
      return std::make_unique<IntKeyMap>(Create(capacity, load_factor));
    } catch (const util::Exception&) {
      return nullptr;
    }
  }

  IntKeyMap(const IntKeyMap&) = delete;
  IntKeyMap& operator=(const IntKeyMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  IntKeyMap(IntKeyMap&&) noexcept = default;
  IntKeyMap& operator=(IntKeyMap&&) noexcept = default;

  // Returns the previous value, or V{} for a new key.
  V Put(int32_t key, V value) { return core_->Put(key, std::move(value)).value_or(V{}); }
  V Get(int32_t key) const { return core_->Get(key).value_or(V{}); }
  bool ContainsKey(int32_t key) const { return core_->Contains(key); }
  // False for an empty value; otherwise true when some entry holds an equal value.
  bool ContainsValue(const V& value) const {
    if (IsEmptyValue(value)) return false;
    return core_->AnyValue([&value](const V& stored) { return stored == value; });
  }
  V Remove(int32_t key) { return core_->Remove(key, V{}).value_or(V{}); }
  // Empties every bucket; the table keeps its length.
  void Clear() { core_->Clear(); }

  KeyEnumer Keys() const { return KeyEnumer(core_); }
  ValueEnumer Values() const { return ValueEnumer(core_); }
  EntryEnumer Entries() const { return EntryEnumer(core_); }

  // The keys in enumeration order.
  std::vector<int32_t> KeyArray() const {
    std::vector<int32_t> keys;
    keys.reserve(static_cast<size_t>(Size()));
    core_->ForEach([&keys](const Entry& e) { keys.push_back(e.GetKey()); });
    return keys;
  }

  // Puts every pair of `other` (nothing for null), in its enumeration order. `other` may be this
  // map.
  void PutAll(const IntKeyMap* other) {
    if (other == nullptr) return;
    std::vector<std::pair<int32_t, V>> pairs;
    other->core_->ForEach(
        [&pairs](const Entry& e) { pairs.emplace_back(e.GetKey(), e.GetValue()); });
    for (auto& [key, value] : pairs) Put(key, std::move(value));
  }

  int64_t Size() const { return core_->Size(); }

  // "{1=a, 2=b}" in enumeration order, values in their default text form.
  std::string ToString() const { return BracedList(*core_); }

  // "{", then a line of a tab and "k=v" per pair, then "}".
  std::string ToFormatString() const {
    std::string out = "{\n";
    core_->ForEach([&out](const Entry& e) {
      out += "\t";
      out += e.ToString();
      out += "\n";
    });
    out += "}";
    return out;
  }

  // The current number of buckets, for diagnostics and tests.
  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  IntKeyMap(int64_t capacity, float load_factor)
      : core_(std::make_shared<Core>(capacity, load_factor)) {}

  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
