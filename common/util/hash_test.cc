#include "common/util/hash.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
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
  // The 32-bit values are the CRC-32 of the texts; 0xCBF43926 is the check value of CRC-32
  // (ISO-HDLC) in the catalogue of parametrised CRC algorithms. The 64-bit values were
  // recomputed independently from the register rule.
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

TEST(Hash, MatchesZlibCrc32ForRandomBytes) {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> length(0, 4096);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string s(length(rng), '\0');
    for (char& c : s) c = static_cast<char>(byte(rng));
    const uLong want = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()),
                             static_cast<uInt>(s.size()));
    ASSERT_EQ(HashStr(s), static_cast<int32_t>(static_cast<uint32_t>(want)))
        << "length " << s.size();
    ASSERT_EQ(Hash(AsBytes(s)), HashStr(s));
    ASSERT_EQ(Hash64(AsBytes(s)), Hash64Str(s));
  }
}

}  // namespace
}  // namespace common::util::hash
