/*
 * Implements the parts of the string-to-integer map that are more than a forward to the shared
 * ordered core. The core answers with optionals, and this layer turns an absent result into the
 * map's NONE value, an empty string or an empty element. Enumerators hold the core by shared
 * pointer and read each entry through a cursor callback.
 */
#include "node/tools/util/string_long_linked_map.h"

#include <utility>

#include "common/hmap/table_args.h"
#include "common/hmap/text_form.h"

namespace tools::util {

namespace {

// The table arguments, checked before the core is made.
std::shared_ptr<StringLongLinkedCore> MakeCore(int64_t capacity, float load_factor) {
  common::hmap::CheckTableArgs(capacity, load_factor);
  return std::make_shared<StringLongLinkedCore>(capacity, load_factor);
}

}  // namespace

int64_t StringLongLinkedEntry::SetValue(int64_t value) { return std::exchange(value_, value); }

std::string StringLongLinkedEntry::ToString() const { return key_ + "=" + std::to_string(value_); }

StringLongLinkedEnumer::Element StringLongLinkedEnumer::NextElement() {
  return cursor_
      .Next([this](const std::shared_ptr<StringLongLinkedEntry>& e) -> Element {
        switch (type_) {
          case kKey:
            return e->GetKey();
          case kValue:
            return e->GetValue();
          default:
            // The caller shares ownership of the live entry, not a copy, so it sees later changes
            // but cannot make any.
            return std::shared_ptr<const StringLongLinkedEntry>(e);
        }
      })
      .value_or(Element{});
}

int64_t StringLongLinkedEnumer::NextLong() {
  return cursor_.Next([](const auto& e) { return e->GetValue(); }).value_or(0);
}

std::string StringLongLinkedEnumer::NextString() {
  return cursor_.Next([](const auto& e) { return e->GetKey(); }).value_or(std::string());
}

StringLongLinkedMap::StringLongLinkedMap()
    : StringLongLinkedMap(common::hmap::kDefaultCapacity, common::hmap::kDefaultLoadFactor) {}

StringLongLinkedMap::StringLongLinkedMap(int64_t capacity, float load_factor)
    : core_(MakeCore(capacity, load_factor)) {}

StringLongLinkedMap& StringLongLinkedMap::SetNullValue(int64_t none) {
  // Two places need the value: none_ answers for missing keys, while the core leaves its own copy
  // in removed entries.
  none_.store(none);
  core_->SetVacantValue(none);
  return *this;
}

int64_t StringLongLinkedMap::PutWith(std::string_view key, int64_t value,
                                     common::hmap::PutMode mode) {
  // Returns before the core is reached, so an empty key neither adds an entry nor evicts one.
  if (key.empty()) return NONE();
  // A new key has no old value, so the caller gets NONE and cannot tell it from a stored value
  // equal to NONE.
  return core_->Put(key, value, mode).value_or(NONE());
}

bool StringLongLinkedMap::ContainsValue(int64_t value) {
  return core_->AnyValue([value](int64_t stored) { return stored == value; });
}

std::string StringLongLinkedMap::ToString() { return common::hmap::BracedList(*core_); }

}  // namespace tools::util
