/*
 * Checks the three transaction packs through whole round trips and through exact body bytes,
 * including what an absent profile, an unsupported record version and an older stack body lead to.
 */
#include "common/pack/transaction_packs.h"

#include <gtest/gtest.h>

#include "common/pack/pack_io.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;
using value::testing::ToHex;

TEST(ProfilePack, RoundTripsItsTransaction) {
  ProfilePack p;
  p.Transaction = testing::SampleTxRecord();
  p.SetProfile(nullptr);
  EXPECT_TRUE(p.Steps.empty());
  p.Steps = {9, 8};
  auto back = ToPack(ToBytesPack(p));
  ASSERT_NE(back, nullptr);
  auto& got = static_cast<ProfilePack&>(*back);
  ASSERT_TRUE(got.Transaction.has_value());
  EXPECT_EQ(got.Transaction->ToBytes(), p.Transaction->ToBytes());
  EXPECT_EQ(got.Steps, p.Steps);

  const io::Bytes header = ToBytesPack(ProfilePack());
  ProfilePack empty;
  EXPECT_EQ(BodyHex(empty), ToHex(service::TxRecord().ToBytes()) + " 00");
  io::Bytes nine = header;
  // The pack type takes 2 bytes and the short header 13, so index 15 is the first byte of the
  // record, its version.
  nine[2 + 13] = 9;
  try {
    (void)ToPack(nine);
    ADD_FAILURE() << "no exception";
  } catch (const util::Exception& e) {
    EXPECT_STREQ(e.what(), "not supported version TxRecord");
  }
}

TEST(ErrorSnapPack1, StackIsAnIntArray) {
  ErrorSnapPack1 p;
  p.SetStack({});
  EXPECT_EQ(ToHex(p.Stack), "00 00");
  const int32_t frames[] = {7, 8};
  p.SetStack(frames);
  EXPECT_EQ(ToHex(p.Stack), "00 02 00 00 00 07 00 00 00 08");
  p.SetProfile(nullptr);
  // Eight bytes of Seq, an empty Profile (00), the Stack length 10 (0A) with its bytes, then a
  // zero AppendType and a zero AppendHash.
  EXPECT_EQ(BodyHex(p), "00 00 00 00 00 00 00 00 00 0A 00 02 00 00 00 07 00 00 00 08 00 00");
}

TEST(ActiveStackPack, VersionZeroEndsAfterTheStack) {
  ActiveStackPack p;
  p.Seq = 1;
  p.ProfileSeq = 2;
  p.Service = 3;
  p.CallStackHash = 4;
  p.CallStack = {7, 8};
  p.Elapsed = 100;
  const std::string body =
      "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00 04 00 02 00 00 00 "
      "07 00 00 00 08 01 64";
  EXPECT_EQ(BodyHex(p), body);
  ActiveStackPack v0;
  v0.Elapsed = 5;
  // Skipping two characters removes the version "01", and leaving off the last six removes " 01
  // 64", the Elapsed of 100. The 5 set beforehand must therefore survive the read.
  ReadBody(v0, "00" + body.substr(2, body.size() - 2 - 6));
  EXPECT_EQ(v0.Elapsed, 5);
  EXPECT_EQ(v0.CallStack, p.CallStack);
  ActiveStackPack v1;
  ReadBody(v1, body);
  EXPECT_EQ(v1.Elapsed, 100);
}

}  // namespace
}  // namespace common::pack
