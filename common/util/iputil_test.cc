/*
 * Runs the address formatter over a table of full, empty, absent, overlong and short inputs.
 */
#include "common/util/iputil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace common::util::iputil {
namespace {

TEST(IpUtil, ToStringGivesDottedQuad) {
  struct Case {
    const char* name;
    // The vector owns the bytes. At the call the optional converts to an optional span over them,
    // and nullopt stays absent, so the empty and absent cases take different paths.
    std::optional<std::vector<uint8_t>> address;
    const char* want;
  };
  const Case cases[] = {
      {"four bytes", std::vector<uint8_t>{192, 168, 0, 255}, "192.168.0.255"},
      {"no leading zeros", std::vector<uint8_t>{0, 7, 10, 100}, "0.7.10.100"},
      {"empty", std::vector<uint8_t>{}, "0.0.0.0"},
      {"absent", std::nullopt, "0.0.0.0"},
      {"fifth byte ignored", std::vector<uint8_t>{10, 0, 0, 1, 9}, "10.0.0.1"},
      {"short address zero-filled", std::vector<uint8_t>{127, 1}, "127.1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToString(c.address), c.want);
  }
}

}  // namespace
}  // namespace common::util::iputil
