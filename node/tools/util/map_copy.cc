#include "node/tools/util/map_copy.h"

namespace tools::util {

void PutAll(common::value::MapValue& into, const common::value::MapValue& other) {
  auto keys = other.Keys();
  while (keys->HasMoreElements()) {
    std::string key = keys->NextString();
    // A key removed from `other` during the walk has nothing to copy.
    if (common::value::ValuePtr v = other.Get(key)) into.Put(key, std::move(v));
  }
}

}  // namespace tools::util
