#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/hmap/table_args.h"
#include "common/hmap/unordered_core.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"

namespace common::hmap {

// One pair of an IntIntMap. Its accessors are not synchronized with the map: use them from the
// task that fills the map.
// Writes require external synchronization.
class IntIntEntry : public UnorderedNode<IntIntEntry, int32_t> {
 public:
  using UnorderedNode::UnorderedNode;

  int32_t GetKey() const { return key_; }
  int32_t GetValue() const { return value_; }
  // Returns the previous value.
  int32_t SetValue(int32_t value);
  // Key and value both equal.
  bool Equals(const IntIntEntry& other) const;
  // Key and value, each widened with its sign, combined by XOR.
  uint64_t HashCode() const;
  // "key=value" in decimal.
  std::string ToString() const;
};

// The bucket index of IntIntMap: the key widened with its sign, read unsigned.
struct SignWidenedIndex {
  static size_t Index(int32_t key, size_t length) {
    return static_cast<size_t>(static_cast<uint64_t>(static_cast<int64_t>(key)) % length);
  }
};

// The hash map from 32-bit keys to 32-bit values that keeps no order and never evicts, with
// additive updates and a byte form. NONE() (0) answers "no value"; a limit set with SetMax only
// feeds IsFull. Enumeration runs over the buckets from the last to the first, each chain from
// its most recent key; an enumerator keeps walking the bucket array it started on.
// The entries' own accessors need external synchronization (see IntIntEntry).
// Thread-safe.
class IntIntMap {
  using Core = UnorderedCore<IntIntEntry, SignWidenedIndex>;

 public:
  using EntryPtr = std::shared_ptr<IntIntEntry>;

  enum class Type { kKeys = 1, kValues = 2, kEntries = 3 };

  // NextElement hands out keys, values (as 32-bit integers) or entries, as `type` says; NextInt
  // the key, the value, or 0 for entries. When exhausted they throw common::util::Exception
  // "no more next" and "no more next int"; ask HasMoreElements first.
  // Writes require external synchronization.
  template <typename Out>
  class IntIntMapEnumer final : public IntEnumer, public Enumeration<Out> {
   public:
    IntIntMapEnumer(std::shared_ptr<Core> core, Type type)
        : cursor_(std::move(core)), type_(type) {}
    bool HasMoreElements() override { return cursor_.HasMore(); }
    Out NextElement() override {
      auto out = cursor_.Next([this](const EntryPtr& e) { return Element(e); });
      if (!out.has_value()) throw util::Exception("no more next");
      return *std::move(out);
    }
    int32_t NextInt() override {
      auto out = cursor_.Next([this](const EntryPtr& e) {
        return type_ == Type::kKeys ? e->GetKey() : type_ == Type::kValues ? e->GetValue() : 0;
      });
      if (!out.has_value()) throw util::Exception("no more next int");
      return *out;
    }

   private:
    Out Element(const EntryPtr& e) const {
      if constexpr (std::is_same_v<Out, EntryPtr>) {
        return e;
      } else {
        return type_ == Type::kKeys ? e->GetKey() : e->GetValue();
      }
    }

    BucketCursor<Core> cursor_;
    const Type type_;
  };

  static constexpr int32_t NONE() { return 0; }

  // An empty map with 101 buckets and load factor 0.75.
  IntIntMap() : IntIntMap(kDefaultCapacity, kDefaultLoadFactor) {}
  // A map with `capacity` buckets (1 for 0). Throws common::util::Exception "Capacity Error: %d"
  // or "Load Count Error: %f" for a negative capacity or a load factor not above 0.
  IntIntMap(int64_t capacity, float load_factor);
  IntIntMap(const IntIntMap&) = delete;
  IntIntMap& operator=(const IntIntMap&) = delete;
  // A moved-from map may only be destroyed or assigned to.
  IntIntMap(IntIntMap&&) noexcept = default;
  IntIntMap& operator=(IntIntMap&&) noexcept = default;

  // Returns the previous value, or NONE() for a new key.
  int32_t Put(int32_t key, int32_t value) { return core_->Put(key, value).value_or(NONE()); }
  // Sums into a present key (32-bit, wrapping) and returns the previous value; stores a new key
  // with the delta and returns the delta.
  int32_t Add(int32_t key, int32_t delta);
  // Sums into a present key and returns the new value; 0 and no change for an absent key.
  int32_t AddIfExist(int32_t key, int32_t delta);
  int32_t Get(int32_t key) const { return core_->Get(key).value_or(NONE()); }
  bool ContainsKey(int32_t key) const { return core_->Contains(key); }
  bool ContainsValue(int32_t value) const;
  int32_t Remove(int32_t key) { return core_->Remove(key, NONE()).value_or(NONE()); }
  // Empties every bucket; the table keeps its length.
  void Clear() { core_->Clear(); }

  IntIntMapEnumer<int32_t> Keys() const { return {core_, Type::kKeys}; }
  IntIntMapEnumer<int32_t> Values() const { return {core_, Type::kValues}; }
  IntIntMapEnumer<EntryPtr> Entries() const { return {core_, Type::kEntries}; }
  // The keys or values in enumeration order.
  std::vector<int32_t> KeyArray() const;
  std::vector<int32_t> ValueArray() const;

  int64_t Size() const { return core_->Size(); }
  bool IsEmpty() const { return Size() == 0; }
  bool IsFull() const {
    const int64_t max = core_->Max();
    return max > 0 && Size() >= max;
  }
  // Only IsFull looks at the limit; nothing is ever evicted or refused.
  IntIntMap& SetMax(int64_t max) {
    core_->SetMax(max);
    return *this;
  }
  // Puts the pairs back in the order of less(a, b), a strict weak ordering; only the order
  // within each bucket chain changes.
  void Sort(const std::function<bool(int32_t, int32_t)>& less) { core_->Sort(less); }

  // Decimal of the count, then Decimal key and Decimal value of every pair in enumeration order.
  void ToBytes(io::DataOutputX& out) const;
  // Reads that form and puts every pair (the map is not cleared first). Input that ends before
  // the announced pairs raises the reader's common::util::Exception; the pairs read before stay.
  IntIntMap& ToObject(io::DataInputX& in);

  // "{1=10, 2=20}" in enumeration order.
  std::string ToString() const;

  size_t BucketCount() const { return core_->BucketCount(); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace common::hmap
