/*
 * Checks ParseHexString with tables of fields, one of texts it must decode to exact bytes and one
 * of texts it must refuse.
 */
#include "node/nodeprobe/tools/osinfo/hex_address.h"

#include <gtest/gtest.h>

namespace nodeprobe::osinfo {
namespace {

TEST(ParseHexString, DecodesSocketTableFields) {
  struct Case {
    const char* field;
    HexAddress want;
  };
  // Port 1F90 is 0x1F = 31 and 0x90 = 144, that is 31 * 256 + 144 = 8080.
  const Case cases[] = {
      {"0100007F:1F90", {127, 0, 0, 1, 31, 144}},
      {"0000000000000000FFFF00000100007F:0050", {127, 0, 0, 1, 0, 80}},
      {"00000000000000000000000001000000:0016", {0, 0, 0, 1, 0, 22}},  // ::1 keeps its last word
      {"0A01A8C0:9C40", {192, 168, 1, 10, 156, 64}},
      {"0100007f:1f90", {127, 0, 0, 1, 31, 144}},
      {"0100007F:1F90ZZ", {127, 0, 0, 1, 31, 144}},  // a bad port tail keeps what came before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    base::Result<HexAddress> got = ParseHexString(c.field);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseHexString, RejectsFieldsItCannotDecode) {
  // In order: a bad digit, an odd digit count, three bytes, no colon, empty text, then ports that
  // yield no byte at all.
  for (const char* field : {"0100007G:0050", "0100007:0050", "01007F:0050", "0100007F", "",
                            "0100007F:", "0100007F:0", "0100007F:ZZ50"}) {
    SCOPED_TRACE(field);
    EXPECT_FALSE(ParseHexString(field).ok());
  }
}

}  // namespace
}  // namespace nodeprobe::osinfo
