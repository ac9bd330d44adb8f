/*
 * Refuses null keys by throwing, because LinkedKeyTraits::View dereferences its key unchecked.
 */
#include "common/hmap/linked_key_traits.h"

#include "common/util/error.h"

namespace common::hmap {

void CheckLinkedKey(const LinkedKeyTraits::Key& key) {
  if (key == nullptr) throw util::Exception("LinkedKey is null");
}

}  // namespace common::hmap
