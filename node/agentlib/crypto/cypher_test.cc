/*
 * Tests the block cipher against a published vector and then at its edges: padding, equal blocks,
 * a trailing partial block, short and long keys, and the hiding XOR. Each test makes its own
 * ciphers, so no state passes from one to another. The hide key is 0 wherever only the block
 * cipher matters.
 */
#include "node/agentlib/crypto/cypher.h"

#include <gtest/gtest.h>

#include <numeric>

namespace agentlib::crypto {
namespace {

using common::io::Bytes;

Bytes Seq(size_t n, uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

TEST(Cypher, EncryptMatchesAes128KnownAnswer) {
  // From FIPS-197 appendix C.1.
  auto c = Cypher::NewCypher(Seq(16), 0);
  Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  Bytes want = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  ASSERT_TRUE(c->HasCipher());
  EXPECT_EQ(c->Encrypt(plain), want);
  // Deciphers the published ciphertext itself, not the output of Encrypt, so a matching fault in
  // both directions cannot pass unseen.
  EXPECT_EQ(c->Decrypt(want), plain);
}

TEST(Cypher, EncryptPadsToWholeBlocksAndEncipherEachBlockAlone) {
  auto c = Cypher::NewCypher(Seq(16), 0);
  // Sizes 0 and 16 are whole already and gain nothing; 17 takes 15 zero bytes to reach 32.
  struct Case {
    size_t in, out;
  } cases[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    EXPECT_EQ(c->Encrypt(Bytes(k.in, 7)).size(), k.out);
  }
  // No chaining: two equal blocks encipher to two equal blocks.
  Bytes two = c->Encrypt(Bytes(32, 0x5a));
  EXPECT_TRUE(std::equal(two.begin(), two.begin() + 16, two.begin() + 16));
}

TEST(Cypher, DecryptKeepsLengthAndZeroesPartialBlock) {
  auto c = Cypher::NewCypher(Seq(16), 0);
  Bytes five = {1, 2, 3, 4, 5};
  Bytes want = five;
  // The 11 zero bytes of padding stay in the result, so a caller must know the true length itself.
  want.resize(16, 0);
  EXPECT_EQ(c->Decrypt(c->Encrypt(five)), want);

  Bytes twenty = c->Encrypt(Seq(16));
  // One whole block and 4 bytes more: the last 4 come out as zeros, not as the 9s given.
  twenty.insert(twenty.end(), {9, 9, 9, 9});
  Bytes got = c->Decrypt(twenty);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 16), Seq(16));
  EXPECT_EQ(Bytes(got.begin() + 16, got.end()), Bytes(4, 0));
}

TEST(Cypher, KeyIsCutOrZeroFilledToSixteenBytes) {
  Bytes plain = Seq(16, 100);
  // Seq(20) begins with the bytes of Seq(16), so equal output shows that bytes 16 to 19 are
  // dropped.
  EXPECT_EQ(Cypher::NewCypher(Seq(20), 0)->Encrypt(plain),
            Cypher::NewCypher(Seq(16), 0)->Encrypt(plain));
  EXPECT_EQ(Cypher::NewCypher({}, 0)->Encrypt(plain),
            Cypher::NewCypher(Bytes(16, 0), 0)->Encrypt(plain));
  Bytes short_key = {1, 2, 3};
  Bytes padded_key = short_key;
  padded_key.resize(16, 0);
  EXPECT_EQ(Cypher::NewCypher(short_key, 0)->Encrypt(plain),
            Cypher::NewCypher(padded_key, 0)->Encrypt(plain));
}

TEST(Cypher, HideXorsWithBigEndianHideKeyAndIsItsOwnInverse) {
  auto c = Cypher::NewCypher({}, 0x55667788);
  Bytes data(5, 0);
  c->Hide(data);
  // Over zero data the result is the hide key itself; the fifth byte is 0x55 again because the
  // index wraps at 4.
  EXPECT_EQ(data, (Bytes{0x55, 0x66, 0x77, 0x88, 0x55}));
  c->Hide(data);
  EXPECT_EQ(data, Bytes(5, 0));

  Bytes same = Seq(9);
  Cypher::NewCypher({}, 0)->Hide(same);
  EXPECT_EQ(same, Seq(9));
}

}  // namespace
}  // namespace agentlib::crypto
