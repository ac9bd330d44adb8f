/*
 * Forwards the set's out-of-line operations to the shared ordered core, whose lock covers each
 * put, sort and enumerator step.
 */
#include "common/hmap/linked_set.h"

#include "common/hmap/text_form.h"

namespace common::hmap {

LinkedSet::KeyPtr LinkedSet::KeyEnumer::NextElement() {
  return cursor_.Next([](const std::shared_ptr<LinkedSetry>& e) { return e->Get(); })
      .value_or(nullptr);
}

LinkedSet::LinkedSet() : core_(std::make_shared<Core>(kDefaultCapacity, kDefaultLoadFactor)) {}

bool LinkedSet::PutWith(KeyPtr key, PutMode mode) {
  CheckLinkedKey(key);
  // Put hands back the previous NoValue for a stored key, so has_value() means the key was already
  // present, not that it was inserted.
  return core_->Put(std::move(key), NoValue{}, mode).has_value();
}

void LinkedSet::Sort(const std::function<bool(const LinkedKey&, const LinkedKey&)>& less) {
  core_->Sort([&less](const KeyPtr& a, const KeyPtr& b) { return less(*a, *b); });
}

std::string LinkedSet::ToString() const { return BracedList(*core_); }

}  // namespace common::hmap
