/*
 * Checks the order and the values that PutAll leaves in the target map.
 */
#include "node/tools/util/map_copy.h"

#include <gtest/gtest.h>

namespace tools::util {
namespace {

TEST(PutAll, CopiesInTheOtherMapsOrderKeepingPlaces) {
  common::value::MapValue from;
  from.PutLong("a", 1);
  from.PutLong("b", 2);
  common::value::MapValue into;
  into.PutLong("b", 9);
  into.PutLong("c", 3);
  PutAll(into, from);
  // The target started as b, c: b keeps its place with the new value, and a is appended.
  EXPECT_EQ(into.KeyArray(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(into.GetLong("b"), 2);
  EXPECT_EQ(into.GetLong("c"), 3);
  EXPECT_EQ(into.GetLong("a"), 1);
  EXPECT_EQ(from.Size(), 2u);
}

}  // namespace
}  // namespace tools::util
