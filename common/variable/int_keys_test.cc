/*
 * Pins the observable behaviour of integer tuple keys: hash values, byte form, ordering, equality
 * and text. The expected values are literals worked out by hand, so a change in the arithmetic or
 * the encoding shows up here.
 */
#include "common/variable/int_keys.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/util/error.h"
#include "common/util/lang/poid.h"
#include "common/value/testing/hex.h"

namespace common::variable {
namespace {

using value::testing::Hex;
using value::testing::ToHex;

TEST(IntTupleKey, HashesWrapIn32Bits) {
  EXPECT_EQ(I2({1, 2}).Hash(), 1024u);
  EXPECT_EQ(I3({1, 2, 3}).Hash(), 30817u);
  // 2^31 + 960 does not fit a signed 32-bit sum; it turns negative, and widening to 64 bits fills
  // the upper half with ones.
  EXPECT_EQ(I2({2147483647, 0}).Hash(), 0xFFFFFFFF80000000ull + 960);
  // 31 x INT32_MIN - 1 wraps to INT32_MAX, and the final sum wraps negative.
  EXPECT_EQ(I3({std::numeric_limits<int32_t>::min(), -1, 7}).Hash(),
            static_cast<uint64_t>(int64_t{-2147453881}));
}

TEST(IntTupleKey, BytesCompareAndEquals) {
  const I3 k({1, 2, 3});
  EXPECT_EQ(ToHex(k.ToBytes()), "00 00 00 01 00 00 00 02 00 00 00 03");
  I3 back;
  // The trailing FF is left unread, while seven bytes are too few for two ints and throw.
  back.ToObject(Hex("00 00 00 01 00 00 00 02 00 00 00 03 FF"));
  EXPECT_TRUE(back.Equals(&k));
  EXPECT_EQ(back.CompareTo(k), 0);
  EXPECT_THROW(I2().ToObject(Hex("00 00 00 01 00 00 00")), util::Exception);

  // Order is by signed value: comparing the encoded bytes would put INT32_MIN (80 00 00 00) after
  // 0.
  EXPECT_EQ(I2({std::numeric_limits<int32_t>::min(), 5}).CompareTo(I2({0, 0})), -1);
  EXPECT_EQ(I2({0, 1}).CompareTo(I2({0, std::numeric_limits<int32_t>::min()})), 1);
  EXPECT_FALSE(k.Equals(nullptr));
  const util::lang::POID other(1, 2);
  EXPECT_THROW((void)k.Equals(&other), util::Exception);
  EXPECT_EQ(I2({4, -5}).ToString(), "[ 4 , -5 ]\n");
}

}  // namespace
}  // namespace common::variable
