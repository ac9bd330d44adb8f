#include "node/agentlib/license/license.h"

#include <gtest/gtest.h>

namespace agentlib::license {
namespace {

std::string Range(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(Parse, ReadsProjectCodeAndKeyBytes) {
  struct Case {
    const char* text;
    int64_t pcode;
    std::string key;
  } cases[] = {
      // Bytes 02 04 D2 10 00 01 .. 0F 00 00 00 00: Decimal 1234, then a 16-byte Blob.
      {"x416i200020g3-x81860s40i2gb-xo38e1s000000", 1234, Range(0, 15)},
      // One word of 0: Decimal type 0, then a Blob of length 0.
      {"", 0, ""},
      {"x1", 0, ""},
      // 01 02 03 00 ..: code 2, a Blob of three bytes.
      {"72623842526232576", 2, std::string(3, '\0')},
      // 01 02 0A 00 ..: a Blob of ten bytes of which five remain takes five zero bytes more.
      {"72631539107627008", 2, std::string(10, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Parse(c.text);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->pcode, c.pcode);
    EXPECT_EQ(got->key, c.key);
  }
}

TEST(Parse, FailsWhereAReadBeginsAtTheEnd) {
  // FF .. FF: the Decimal takes all eight bytes (its last value byte zero-filled) and the Blob's
  // length byte is missing.
  auto got = Parse("z1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "QX003-01 Read Error err=EOF, ");
}

}  // namespace
}  // namespace agentlib::license
