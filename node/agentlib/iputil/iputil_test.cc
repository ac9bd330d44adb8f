/*
 * Checks dotted text against its four bytes through a table, and 32-bit addresses against their
 * text.
 */
#include "node/agentlib/iputil/iputil.h"

#include <gtest/gtest.h>

namespace agentlib::iputil {
namespace {

TEST(ToBytes, ParsesExactlyFourDecimalParts) {
  using B = std::array<uint8_t, 4>;
  // A wrong count of parts zeroes the whole result, while an unreadable or oversized part zeroes
  // only its own byte, as in "1.x.3.4".
  struct Case {
    const char* text;
    B want;
  } cases[] = {
      {"10.1.2.3", {10, 1, 2, 3}},   {"10.1.2.300", {10, 1, 2, 44}}, {"-1.0.0.0", {255, 0, 0, 0}},
      {"1.2.3", {0, 0, 0, 0}},       {"", {0, 0, 0, 0}},             {"a.b.c.d", {0, 0, 0, 0}},
      {"1.2.3.4.5", {0, 0, 0, 0}},   {"1.x.3.4", {1, 0, 3, 4}},      {"+7.0.0.1", {7, 0, 0, 1}},   {"+-7.0.0.1", {0, 0, 0, 1}},
      {"99999999999999999999.1.1.1", {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToBytes(c.text), c.want);
  }
}

TEST(ToStringInt, WritesMostSignificantByteFirst) {
  EXPECT_EQ(ToStringInt(0x0A000001), "10.0.0.1");
  // The top bit is set, so this address is negative as an int32_t; the sign must not disturb the
  // bytes.
  EXPECT_EQ(ToStringInt(static_cast<int32_t>(0xC0A800FF)), "192.168.0.255");
  EXPECT_EQ(ToStringInt(0), "0.0.0.0");
}

}  // namespace
}  // namespace agentlib::iputil
