/*
 * Carries out the ordered int-to-int map's additive updates, value search, enumeration, and byte
 * and text forms. The work goes to one core that the map shares with its enumerators. Empty
 * answers from that core become 0 or null here, so a stored 0 and a missing key look alike to the
 * caller.
 */
#include "common/hmap/int_int_linked_map.h"

#include <utility>

#include "common/hmap/int_math.h"
#include "common/hmap/pair_form.h"
#include "common/hmap/text_form.h"

namespace common::hmap {

int32_t IntIntLinkedEntry::SetValue(int32_t value) { return std::exchange(value_, value); }

bool IntIntLinkedEntry::Equals(const IntIntLinkedEntry& other) const {
  return key_ == other.key_ && value_ == other.value_;
}

uint64_t IntIntLinkedEntry::HashCode() const { return PairHash(key_, value_); }

std::string IntIntLinkedEntry::ToString() const {
  return std::to_string(key_) + "=" + std::to_string(value_);
}

int32_t IntIntLinkedMap::IntIntEnumer::NextInt() {
  const bool is_key = is_key_;
  return cursor_.Next([is_key](const EntryPtr& e) { return is_key ? e->GetKey() : e->GetValue(); })
      .value_or(0);
}

IntIntLinkedMap::EntryPtr IntIntLinkedMap::IntIntEnumer::NextElement() {
  return cursor_.Next([](const EntryPtr& e) { return e; }).value_or(nullptr);
}

IntIntLinkedMap::IntIntLinkedMap()
    : core_(std::make_shared<Core>(kDefaultCapacity, kDefaultLoadFactor)) {}

int32_t IntIntLinkedMap::AddWith(int32_t key, int32_t delta, PutMode mode, Limit limit) {
  // The exchange stores the sum and yields the old value: stored 5 with delta 3 leaves 8 and
  // returns 5. A refused new key comes out as NONE().
  return core_
      ->Upsert(
          key, mode, limit,
          [delta](int32_t& stored) { return std::exchange(stored, WrappingAdd(stored, delta)); },
          [delta] { return delta; })
      .value_or(NONE());
}

bool IntIntLinkedMap::ContainsValue(int32_t value) const {
  return core_->AnyValue([value](int32_t stored) { return stored == value; });
}

void IntIntLinkedMap::ToBytes(io::DataOutputX& out) const {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // Collected first because the form opens with the count, which then matches the pairs of this
  // same walk.
  core_->ForEach(
      [&pairs](const IntIntLinkedEntry& e) { pairs.emplace_back(e.GetKey(), e.GetValue()); });
  WritePairs(out, pairs);
}

IntIntLinkedMap& IntIntLinkedMap::ToObject(io::DataInputX& in) {
  ReadPairs(in, [this](int32_t key, int32_t value) { Put(key, value); });
  return *this;
}

std::string IntIntLinkedMap::ToString() const { return BracedList(*core_); }

}  // namespace common::hmap
