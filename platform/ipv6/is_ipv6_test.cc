/*
 * Runs a table of texts through IsIPv6 and compares the answers, covering compressed, full and
 * dotted-tail forms beside IPv4, mapped and malformed input.
 */
#include "platform/ipv6/is_ipv6.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::ipv6 {
namespace {

TEST(IsIPv6, AcceptsOnlyAddressesThatAreNotIPv4) {
  struct Case {
    // A std::string rather than a C string, so that a case can hold a NUL: the explicit length 5
    // keeps the "x" behind it.
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"::1", true},
      {"fe80::1", true},
      {"::", true},
      {"2001:db8:0:0:0:0:2:1", true},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", true},
      {"64:ff9b::192.0.2.33", true},
      {"::192.0.2.33", true},  // IPv4-compatible, not mapped
      {"10.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:a00:1", false},
      {"0:0:0:0:0:ffff:10.0.0.1", false},
      {"", false},
      {"node-1.example", false},
      {"fe80::1%eth0", false},
      {"[::1]", false},
      {"::1:", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"12345::1", false},
      {std::string("::1\0x", 5), false},
      {std::string(100, ':'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPv6(c.text), c.want);
  }
}

}  // namespace
}  // namespace platform::ipv6
