/*
 * Checks the hash, equality, order and text that both key types inherit from PairKey. The typed
 * suite runs its tests once for each key type, while the hash vectors and the factories name their
 * types directly.
 */
#include "common/util/lang/pair_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/util/error.h"
#include "common/util/lang/pkind.h"
#include "common/util/lang/poid.h"

namespace common::util::lang {
namespace {

TEST(PairKey, HashVectors) {
  // 1 * 31 + (1 ^ 0) + 961 = 993.
  EXPECT_EQ(PKIND(1, 1).Hash(), 993u);
  // The upper half 1 is folded into the lower half 5, giving 2^32 + 4; then -31 + 4 + 961 = 934.
  EXPECT_EQ(PKIND((int64_t{1} << 32) + 5, -1).Hash(), (uint64_t{1} << 32) + 934);
  // All ones XOR 0xFFFFFFFF leaves 0xFFFFFFFF00000000, which is -2^32 modulo 2^64.
  EXPECT_EQ(POID(-1, 0).Hash(), 0ull - (uint64_t{1} << 32) + 961);
  // Both types share the rule; the sum wraps modulo 2^64.
  EXPECT_EQ(POID(1, 1).Hash(), 993u);
  // The fold gives 0x8000000080000000, the second field takes away 0xF80000000, and 961 is 0x3C1.
  EXPECT_EQ(PKIND(std::numeric_limits<int64_t>::min(), std::numeric_limits<int32_t>::min()).Hash(),
            0x7FFFFFF1000003C1ull);
}

template <typename Key>
class PairKeyTyped : public testing::Test {};
using KeyTypes = testing::Types<PKIND, POID>;
TYPED_TEST_SUITE(PairKeyTyped, KeyTypes);

TYPED_TEST(PairKeyTyped, EqualsByFieldsAndRefusesOtherTypes) {
  const TypeParam key(7, 2);
  EXPECT_TRUE(key.Equals(&key));
  const TypeParam same(7, 2);
  EXPECT_TRUE(key.Equals(&same));
  EXPECT_EQ(key.Hash(), same.Hash());
  const TypeParam other_code(8, 2);
  const TypeParam other_second(7, 3);
  EXPECT_FALSE(key.Equals(&other_code));
  EXPECT_FALSE(key.Equals(&other_second));
  EXPECT_FALSE(key.Equals(nullptr));

  const PKIND pkind(7, 2);
  const POID poid(7, 2);
  // The foreign key is of the other type but has equal fields, so only the type check can reject
  // it.
  const hmap::LinkedKey& foreign =
      std::is_same_v<TypeParam, PKIND> ? static_cast<const hmap::LinkedKey&>(poid) : pkind;
  EXPECT_THROW(key.Equals(&foreign), Exception);
}

TYPED_TEST(PairKeyTyped, CompareToIsSigned) {
  struct Case {
    int64_t left_code;
    int32_t left_second;
    int64_t right_code;
    int32_t right_second;
    int want;
  };
  // The first four rows have differences too large for their signed type, such as 2^63 or
  // 4000000000, so ordering by subtraction would fail them. The fifth shows that the project code
  // decides before the second field.
  const Case cases[] = {
      {int64_t{1} << 62, 0, -(int64_t{1} << 62), 0, 1},
      {-(int64_t{1} << 62), 0, int64_t{1} << 62, 0, -1},
      {5, 2000000000, 5, -2000000000, 1},
      {5, -2000000000, 5, 2000000000, -1},
      {1, 99, 2, -99, -1},
      {5, 7, 5, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left_code << "," << c.left_second);
    EXPECT_EQ(
        TypeParam(c.left_code, c.left_second).CompareTo(TypeParam(c.right_code, c.right_second)),
        c.want);
  }
}

TYPED_TEST(PairKeyTyped, AccessorsAndText) {
  const TypeParam key(-3, 2);
  EXPECT_EQ(key.GetPCode(), -3);
  EXPECT_EQ(key.GetOid(), 2);
  EXPECT_EQ(TypeParam(7, 2).ToString(), "[ 7 , 2 ]\n");
  EXPECT_EQ(key.ToString(), "[ -3 , 2 ]\n");
}

TEST(PairKey, FactoriesMakeSharedKeys) {
  const auto pkind = NewPKIND(1, 1);
  const auto poid = NewPOID(4, -5);
  EXPECT_EQ(pkind->Hash(), 993u);
  EXPECT_EQ(poid->GetPCode(), 4);
  EXPECT_EQ(poid->GetOid(), -5);
}

}  // namespace
}  // namespace common::util::lang
