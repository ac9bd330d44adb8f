#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/value/list_value.h"
#include "common/value/ordered_table.h"
#include "common/value/value.h"

namespace common::value {

// An insertion-ordered map of values: MapValue (code 80) with text keys, IntMapValue (code 81)
// with signed 32-bit keys. The body is a Decimal count, then per entry in map order the key (a
// Text, or an int) and the value with its type code. A put of a present key replaces its value
// and keeps its place; a new key goes to the end. Entries are never absent: Put raises
// common::util::Exception for a null value. Read merges into the entries already held and
// reads nothing for a count of 0 or less; the entries read before an error stay.
// Maps compare by size, then by walking this map's keys (a key the other lacks gives 1); they
// are equal when they hold equal values under the same keys, in any order.
// Each operation takes the map's own lock; a sequence of calls is not atomic, and the callback
// of ForEach must not call back into the same map.
// Thread-safe.
template <typename K, typename L, uint8_t kCode>
class KeyedMapValue final : public Value {
 public:
  static constexpr uint8_t kType = kCode;
  using Enumer = std::conditional_t<std::is_integral_v<K>, hmap::IntEnumer, hmap::StringEnumer>;

  KeyedMapValue() = default;

  size_t Size() const;
  bool IsEmpty() const { return Size() == 0; }
  bool ContainsKey(L key) const;
  // The value under the key, or null when the key is absent.
  ValuePtr Get(L key) const;
  // The Val of a TextValue, BoolValue, DecimalValue or FloatValue entry of exactly that type;
  // "", false or 0 for an absent key or an entry of any other type (an IntValue or LongValue
  // gives GetLong 0, a DoubleValue gives GetFloat 0).
  std::string GetString(L key) const;
  bool GetBool(L key) const;
  int64_t GetLong(L key) const;
  float GetFloat(L key) const;

  void Put(L key, ValuePtr v);
  void PutString(L key, std::string v);
  void PutLong(L key, int64_t v);
  // Stores a new empty list under the key and returns it: what is added to it later is written
  // with the map.
  std::shared_ptr<ListValue> NewList(L key);
  // The keys in map order, as they are now.
  std::unique_ptr<Enumer> Keys() const;
  std::vector<K> KeyArray() const;
  // Calls f(key, value) for every entry in map order, under the map's lock.
  template <typename F>
  void ForEach(F&& f) const {
    std::lock_guard lock(mu_);
    for (const auto& e : table_.entries()) {
      f(e.key, e.value);
    }
  }
  void Clear();

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // Appends the type code and the body. Returns `out`.
  io::DataOutputX& WriteValue(io::DataOutputX& out) const;
  // "{" then key=text per entry in map order, joined by "," for MapValue and ", " for
  // IntMapValue, then "}"; nested maps give nested braces. For log lines only.
  std::string ToString() const override;
  std::string String() const { return ToString(); }
  // The same form with the entries joined by `separator`.
  std::string JoinedText(std::string_view separator) const;

 private:
  using Table = OrderedTable<K, L>;
  // A copy of the entries, for walks that call into another map without holding this lock.
  std::vector<typename Table::Entry> Snapshot() const;

  mutable std::mutex mu_;
  Table table_;  // guarded by mu_
};

using MapValue = KeyedMapValue<std::string, std::string_view, kMapValue>;
using IntMapValue = KeyedMapValue<int32_t, int32_t, kIntMapValue>;

extern template class KeyedMapValue<std::string, std::string_view, kMapValue>;
extern template class KeyedMapValue<int32_t, int32_t, kIntMapValue>;

inline std::shared_ptr<MapValue> NewMapValue() { return std::make_shared<MapValue>(); }
inline std::shared_ptr<IntMapValue> NewIntMapValue() { return std::make_shared<IntMapValue>(); }

// The byte 80, then the map's body. Returns `out`.
io::DataOutputX& WriteMapValue(io::DataOutputX& out, const MapValue& m);

// Reads one type code: for 80 a new MapValue with its body; for any other code no map (null),
// and nothing more is read (that byte stays consumed). Raises only for a malformed map body.
std::shared_ptr<MapValue> ReadMapValue(io::DataInputX& in);

}  // namespace common::value
