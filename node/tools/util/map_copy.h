#pragma once

#include "common/value/map_value.h"

namespace tools::util {

// Copies every entry of `other` into `into` in `other`'s order with a plain Put (MapValue's
// PutAll): a key already in `into` keeps its place and takes the new value, a new key goes to the
// end. The walk takes no lock of its own; each lookup and store takes its map's lock.
// REQUIRES: `into` and `other` are different maps.
void PutAll(common::value::MapValue& into, const common::value::MapValue& other);

}  // namespace tools::util
