#pragma once

#include <cstdint>
#include <memory>

#include "common/util/lang/pair_key.h"

namespace common::util::lang {

// A key of a project code and an object id, for LinkedMap and LinkedSet. Immutable.
// Const methods may be called concurrently; anything else needs external synchronization.
class POID final : public PairKey<POID> {
 public:
  static constexpr const char* kTypeName = "POID";

  POID(int64_t pcode, int32_t oid) : PairKey(pcode, oid) {}
};

inline std::shared_ptr<const POID> NewPOID(int64_t pcode, int32_t oid) {
  return std::make_shared<const POID>(pcode, oid);
}

}  // namespace common::util::lang
