/*
 * Builds the map's updates, array copies, byte form and text on one core, which runs the lambdas
 * given here on its stored entries. Writing first collects the pairs in enumeration order and then
 * hands them over together. Reading goes through Put, so it merges into what the map already holds
 * and the last pair for a key wins.
 */
#include "common/hmap/int_int_map.h"

#include <utility>

#include "common/hmap/int_math.h"
#include "common/hmap/pair_form.h"
#include "common/hmap/text_form.h"

namespace common::hmap {

int32_t IntIntEntry::SetValue(int32_t value) { return std::exchange(value_, value); }

bool IntIntEntry::Equals(const IntIntEntry& other) const {
  return key_ == other.key_ && value_ == other.value_;
}

uint64_t IntIntEntry::HashCode() const { return PairHash(key_, value_); }

std::string IntIntEntry::ToString() const {
  return std::to_string(key_) + "=" + std::to_string(value_);
}

namespace {

std::shared_ptr<UnorderedCore<IntIntEntry, SignWidenedIndex>> MakeCore(int64_t capacity,
                                                                       float load_factor) {
  // Runs before the core is created, so bad arguments throw with no table built.
  CheckTableArgs(capacity, load_factor);
  return std::make_shared<UnorderedCore<IntIntEntry, SignWidenedIndex>>(capacity, load_factor);
}

}  // namespace

IntIntMap::IntIntMap(int64_t capacity, float load_factor)
    : core_(MakeCore(capacity, load_factor)) {}

// Upsert yields no value for a new key, hence the fallback to delta: on an empty map Add(1, 5)
// returns 5, then Add(1, 3) returns 5 and stores 8.
int32_t IntIntMap::Add(int32_t key, int32_t delta) {
  return core_
      ->Upsert(
          key,
          [delta](int32_t& stored) { return std::exchange(stored, WrappingAdd(stored, delta)); },
          [delta] { return delta; })
      .value_or(delta);
}

// A result of 0 can also be a real sum, such as 5 plus -5, so it does not prove the key absent.
int32_t IntIntMap::AddIfExist(int32_t key, int32_t delta) {
  return core_
      ->UpdateIfPresent(key,
                        [delta](int32_t& stored) { return stored = WrappingAdd(stored, delta); })
      .value_or(0);
}

bool IntIntMap::ContainsValue(int32_t value) const {
  return core_->AnyValue([value](int32_t stored) { return stored == value; });
}

std::vector<int32_t> IntIntMap::KeyArray() const {
  std::vector<int32_t> keys;
  keys.reserve(static_cast<size_t>(Size()));
  core_->ForEach([&keys](const IntIntEntry& e) { keys.push_back(e.GetKey()); });
  return keys;
}

std::vector<int32_t> IntIntMap::ValueArray() const {
  std::vector<int32_t> values;
  values.reserve(static_cast<size_t>(Size()));
  core_->ForEach([&values](const IntIntEntry& e) { values.push_back(e.GetValue()); });
  return values;
}

void IntIntMap::ToBytes(io::DataOutputX& out) const {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  core_->ForEach([&pairs](const IntIntEntry& e) { pairs.emplace_back(e.GetKey(), e.GetValue()); });
  WritePairs(out, pairs);
}

IntIntMap& IntIntMap::ToObject(io::DataInputX& in) {
  // Pairs arrive chain head first and each new key becomes a head, so keys sharing a bucket end up
  // in reverse order.
  ReadPairs(in, [this](int32_t key, int32_t value) { Put(key, value); });
  return *this;
}

std::string IntIntMap::ToString() const { return BracedList(*core_); }

}  // namespace common::hmap
