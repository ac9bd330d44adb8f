#pragma once

#include <cstdint>
#include <memory>

#include "common/util/lang/pair_key.h"

namespace common::util::lang {

// A key of a project code and an object kind, for LinkedMap and LinkedSet. GetOid gives the
// kind. Immutable.
// Const methods may be called concurrently; anything else needs external synchronization.
class PKIND final : public PairKey<PKIND> {
 public:
  static constexpr const char* kTypeName = "PKIND";

  PKIND(int64_t pcode, int32_t okind) : PairKey(pcode, okind) {}
};

inline std::shared_ptr<const PKIND> NewPKIND(int64_t pcode, int32_t okind) {
  return std::make_shared<const PKIND>(pcode, okind);
}

}  // namespace common::util::lang
