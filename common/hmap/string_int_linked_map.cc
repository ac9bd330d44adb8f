/*
 * Forwards the map's operations to a shared ordered core. The core answers with optionals, and the
 * map turns an absent result into its current no-value number, which is kept both here and in the
 * core.
 */
#include "common/hmap/string_int_linked_map.h"

#include <utility>

#include "common/hmap/text_form.h"

namespace common::hmap {

int32_t StringIntLinkedEntry::SetValue(int32_t value) { return std::exchange(value_, value); }

std::string StringIntLinkedEntry::ToString() const { return key_ + "=" + std::to_string(value_); }

StringIntLinkedMap::StringIntLinkedMap()
    : core_(std::make_shared<Core>(kDefaultCapacity, kDefaultLoadFactor)) {}

// An atomic cannot be moved, so its number is loaded from other; that still works after core_ has
// been taken, as NONE() reads only none_.
StringIntLinkedMap::StringIntLinkedMap(StringIntLinkedMap&& other) noexcept
    : core_(std::move(other.core_)), none_(other.NONE()) {}

StringIntLinkedMap& StringIntLinkedMap::operator=(StringIntLinkedMap&& other) noexcept {
  core_ = std::move(other.core_);
  none_.store(other.NONE(), std::memory_order_relaxed);
  return *this;
}

StringIntLinkedMap& StringIntLinkedMap::SetNullValue(int32_t none) {
  none_.store(none, std::memory_order_relaxed);
  core_->SetVacantValue(none);
  return *this;
}

int32_t StringIntLinkedMap::PutWith(std::string_view key, int32_t value, PutMode mode) {
  // Refused before the core is reached, so an empty key neither evicts an entry nor changes the
  // order.
  if (key.empty()) return NONE();
  return core_->Put(key, value, mode).value_or(NONE());
}

bool StringIntLinkedMap::ContainsValue(int32_t value) const {
  return core_->AnyValue([value](int32_t stored) { return stored == value; });
}

std::string StringIntLinkedMap::ToString() const { return BracedList(*core_); }

}  // namespace common::hmap
