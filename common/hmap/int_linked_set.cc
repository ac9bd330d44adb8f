/*
 * Implements the set on an ordered core whose entries carry NoValue, turning the core's "had a
 * previous value" answers into the key itself.
 */
#include "common/hmap/int_linked_set.h"

#include "common/hmap/text_form.h"

namespace common::hmap {

int32_t IntLinkedSet::IntEnumerSetImpl::NextInt() {
  // An exhausted cursor gives 0, which is also a valid key, so callers need HasMoreElements to
  // tell them apart.
  return cursor_.Next([](const std::shared_ptr<IntLinkedSetry>& e) { return e->Get(); })
      .value_or(0);
}

IntLinkedSet::IntLinkedSet()
    : core_(std::make_shared<Core>(kDefaultCapacity, kDefaultLoadFactor)) {}

std::optional<int32_t> IntLinkedSet::PutWith(int32_t key, PutMode mode) {
  const bool present = core_->Put(key, NoValue{}, mode).has_value();
  return present ? std::optional<int32_t>(key) : std::nullopt;
}

std::optional<int32_t> IntLinkedSet::Remove(int32_t key) {
  return core_->Remove(key).has_value() ? std::optional<int32_t>(key) : std::nullopt;
}

std::string IntLinkedSet::ToString() const { return BracedList(*core_); }

}  // namespace common::hmap
