#include "common/util/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace common::util::hash {
namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Hash, KnownVectors) {
  struct Case {
    std::string text;
    int32_t hash;
    uint64_t hash64;
  };
  // The values of the empty text, a and abc are the protocol's own vectors; 0xCBF43926 is the
  // check value of CRC-32/ISO-HDLC in Greg Cook's "Catalogue of parametrised CRC algorithms"
  // (reveng.sourceforge.io/crc-catalogue). The 64-bit value of 123456789 was recomputed
  // independently from the register rule.
  const Case cases[] = {
      {"", 0, 0},
      {"a", -390611389, 0xFF00000017B7BE43ull},
      {"abc", 891568578, 0xFFCADBBEC2ull},
      {"123456789", static_cast<int32_t>(0xCBF43926u), 0xFFFF00000D681729ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HashStr(c.text), c.hash);
    EXPECT_EQ(Hash(AsBytes(c.text)), c.hash);
    EXPECT_EQ(Hash64Str(c.text), static_cast<int64_t>(c.hash64));
    EXPECT_EQ(Hash64(AsBytes(c.text)), static_cast<int64_t>(c.hash64));
  }
  EXPECT_EQ(Hash64Str("a"), -72057593640010173);
  EXPECT_EQ(Hash64Str("abc"), 1098620059330);
  // Not the CRC-32 in the low half either.
  EXPECT_NE(static_cast<uint32_t>(Hash64Str("abc")), static_cast<uint32_t>(HashStr("abc")));
}

TEST(Hash, Hash64OfEncodedTagMap) {
  // The encoded one-entry map a -> "b" (type code 80, then count, key and text value).
  const std::vector<uint8_t> map = {0x50, 0x01, 0x01, 0x01, 0x61, 0x32, 0x01, 0x62};
  EXPECT_EQ(static_cast<uint64_t>(Hash64(map)), 0xFF00FF005F269240ull);
}

// Long inputs reach zlib in chunks of its length type; smaller chunks walk the same joins.
TEST(Hash, ChunkedCrcEqualsTheWholeCrc) {
  const std::string check = "123456789";
  // The CRC-32 of the pangram, as the CRC article of the English Wikipedia gives it.
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(static_cast<uint32_t>(HashStr(fox)), 0x414FA339u);
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{4}, size_t{8}, size_t{9}, size_t{1000}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(internal::ChunkedCrc32(AsBytes(check), chunk), 0xCBF43926u);
    EXPECT_EQ(internal::ChunkedCrc32(AsBytes(fox), chunk), 0x414FA339u);
    EXPECT_EQ(internal::ChunkedCrc32({}, chunk), 0u);
  }
}

}  // namespace
}  // namespace common::util::hash
