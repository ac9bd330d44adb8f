#pragma once

namespace common::hmap {

// What an enumerator hands out of the entry it stands on: a copy of the key or the value, or
// the (shared) entry itself. They run under the map's lock, which guards the entry's fields.
struct KeyOf {
  template <typename EntryPtr>
  auto operator()(const EntryPtr& e) const {
    return e->GetKey();
  }
};

struct ValueOf {
  template <typename EntryPtr>
  auto operator()(const EntryPtr& e) const {
    return e->GetValue();
  }
};

struct EntryOf {
  template <typename EntryPtr>
  EntryPtr operator()(const EntryPtr& e) const {
    return e;
  }
};

}  // namespace common::hmap
