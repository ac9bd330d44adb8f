/*
 * Fixes the results of the list and scalar orders at their edges: absent against empty lists,
 * unclamped length differences, unsigned bytes, NaN and signed zero. The list cases expect
 * ascending order and the scalar cases descending.
 */
#include "common/util/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace common::util::compare {
namespace {

using Strings = std::optional<std::vector<std::string>>;

TEST(Compare, StringListOrder) {
  struct Case {
    const char* name;
    Strings left;
    Strings right;
    int64_t want;
  };
  // In the second row the shared element is equal, leaving 1 - 3 = -2. In the eighth, 0xC3 is 195
  // against 122 for z, where signed chars would give the opposite.
  const Case cases[] = {
      {"longer left", Strings({"a", "b"}), Strings({"a"}), 1},
      {"length difference is not clamped", Strings({"a"}), Strings({"a", "b", "c"}), -2},
      {"first element decides over length", Strings({"b"}), Strings({"a", "z"}), 1},
      {"absent before empty", std::nullopt, Strings(std::vector<std::string>{}), -1},
      {"empty after absent", Strings(std::vector<std::string>{}), std::nullopt, 1},
      {"both absent", std::nullopt, std::nullopt, 0},
      {"prefix text is smaller", Strings({"ab"}), Strings({"abc"}), -1},
      {"texts compare unsigned", Strings({"\xC3\xA9"}), Strings({"z"}), 1},
      {"equal lists", Strings({"x", ""}), Strings({"x", ""}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareToStrings(c.left, c.right), c.want);
    // Equality has to hold in exactly the rows whose order is 0.
    EXPECT_EQ(EqualStrings(c.left, c.right), c.want == 0);
  }
}

TEST(Compare, NumberListOrder) {
  using Bytes = std::vector<uint8_t>;
  // 128 against 127; as a signed byte 0x80 would be -128 and sort first.
  EXPECT_EQ(CompareToBytes(Bytes{0x80}, Bytes{0x7F}), 1);
  EXPECT_EQ(CompareToBytes(Bytes{1, 2}, Bytes{1, 2, 3, 4, 5}), -3);
  EXPECT_EQ(CompareToInts(std::vector<int32_t>{-1}, std::vector<int32_t>{1}), -1);
  // Subtracting these two would overflow, so the order has to come from comparisons.
  EXPECT_EQ(CompareToLongs(std::vector<int64_t>{std::numeric_limits<int64_t>::min()},
                           std::vector<int64_t>{std::numeric_limits<int64_t>::max()}),
            -1);
  EXPECT_EQ(CompareToFloats(std::vector<float>{2.5f}, std::vector<float>{-1.0f}), 1);

  const std::optional<std::vector<int32_t>> absent;
  // in_place makes a list that is present but empty, while the one above is absent.
  const std::optional<std::vector<int32_t>> empty(std::in_place);
  EXPECT_FALSE(EqualInts(absent, empty));
  EXPECT_TRUE(EqualInts(absent, absent));
  EXPECT_TRUE(EqualInts(empty, empty));
  EXPECT_FALSE(EqualLongs(std::vector<int64_t>{1}, std::vector<int64_t>{1, 0}));
  EXPECT_FALSE(EqualBytes(std::vector<uint8_t>{0}, std::nullopt));
}

TEST(Compare, NaNNeverDecidesFloatListOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(EqualFloats(std::vector<float>{1.0f, nan}, std::vector<float>{1.0f, 2.0f}));
  // The NaN pair counts as equal, so 1 against 2 decides.
  EXPECT_EQ(CompareToFloats(std::vector<float>{nan, 1.0f}, std::vector<float>{5.0f, 2.0f}), -1);
  // No pair decides, so the lengths do: 1 - 2 = -1.
  EXPECT_EQ(CompareToFloats(std::vector<float>{nan}, std::vector<float>{0.0f, 0.0f}), -1);
  EXPECT_TRUE(EqualFloats(std::vector<float>{-0.0f}, std::vector<float>{0.0f}));
}

TEST(Compare, ScalarOrderIsDescending) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(CompareToInt(1, 2), 1);
  EXPECT_EQ(CompareToInt(2, 1), -1);
  EXPECT_EQ(CompareToInt(7, 7), 0);
  EXPECT_EQ(CompareToLong(std::numeric_limits<int64_t>::min(), 0), 1);
  EXPECT_EQ(CompareToFloat(-0.0f, 0.0f), 0);
  EXPECT_EQ(CompareToFloat(1.0f, 2.0f), 1);
  // NaN is not equal even to itself, so this is -1 and not 0.
  EXPECT_EQ(CompareToDouble(nan, nan), -1);
  EXPECT_EQ(CompareToDouble(nan, 1.0), -1);
  EXPECT_EQ(CompareToDouble(1.0, nan), -1);
  EXPECT_EQ(CompareToString("a", "b"), 1);
  EXPECT_EQ(CompareToString("b", "a"), -1);
  // 0xFF is 255 and sorts after a (97), which the descending order reports as -1.
  EXPECT_EQ(CompareToString("\xFF", "a"), -1);
  EXPECT_EQ(CompareToString("ab", "ab"), 0);
}

}  // namespace
}  // namespace common::util::compare
