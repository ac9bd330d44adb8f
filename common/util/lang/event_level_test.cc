/*
 * Checks both level tables against one list of pairs, then checks that they hold nothing else.
 */
#include "common/util/lang/event_level.h"

#include <gtest/gtest.h>

namespace common::util::lang {
namespace {

TEST(EventLevel, TablesMapLevelsAndNamesBothWays) {
  struct Case {
    int32_t level;
    const char* name;
  };
  const Case cases[] = {{30, "CRITICAL"}, {20, "WARNING"}, {10, "INFO"}, {0, "NONE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT ends the test here when the key is absent, before at() would throw.
    ASSERT_EQ(EventLevelName().count(c.level), 1u);
    EXPECT_EQ(EventLevelName().at(c.level), c.name);
    ASSERT_EQ(EventLevelValue().count(c.name), 1u);
    EXPECT_EQ(EventLevelValue().at(c.name), c.level);
  }
  // The loop cannot notice extra entries; the sizes can.
  EXPECT_EQ(EventLevelName().size(), 4u);
  EXPECT_EQ(EventLevelValue().size(), 4u);
  EXPECT_FALSE(EventLevelName().contains(25));
  // Lookup is case-sensitive: "INFO" is present, "info" is not.
  EXPECT_FALSE(EventLevelValue().contains("info"));
  EXPECT_FALSE(EventLevelValue().contains("ERROR"));
}

}  // namespace
}  // namespace common::util::lang
