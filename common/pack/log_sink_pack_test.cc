/*
 * Checks LogSinkPack's body and content form against literal hex, along with the rules for its tag
 * hash. The hash cases follow one value through its life: computed by a write or a reset, cleared
 * when a tag is added, and kept when nothing changes. The reading cases use hand-made bodies that
 * Write would not produce.
 */
#include "common/pack/log_sink_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/pack/pack_io.h"
#include "common/pack/tag_hash.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"
#include "common/value/scalar_values.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;
using value::testing::Hex;
using value::testing::ToHex;

TEST(LogSinkPack, EmptyBody) {
  LogSinkPack p;
  p.SetCategory("x");
  // Empty tags leave the hash at 0, the single 00 before the map code 50; the last three zeros are
  // the line, the content and the fields flag.
  EXPECT_EQ(BodyHex(p), "00 01 78 00 50 00 00 00 00");
  p.SetFields(nullptr);
  EXPECT_EQ(BodyHex(p), "00 01 78 00 50 00 00 00 00");
}

TEST(LogSinkPack, FirstWriteHashesTheTagsAndFieldsFollowTheFlag) {
  LogSinkPack p;
  p.Tags().PutString("a", "b");
  p.Fields()->PutLong("n", 1);
  p.SetLine(3);
  p.SetContent("ab");
  // The 08 announces the eight bytes of the hash, which this write computes. The tags follow from
  // the first 50, and the 01 before the second 50 is the flag for the fields.
  EXPECT_EQ(BodyHex(p),
            "00 00 08 FF 00 FF 00 5F 26 92 40 50 01 01 01 61 32 01 62 01 03 02 61 62 01 50 01 01 "
            "01 6E 14 01 01");
  // The write kept the hash in the pack, not only in its output.
  EXPECT_EQ(p.GetTagHash(), TagHashOf(p.Tags()));
  EXPECT_EQ(ToHex(p.GetTabAsBytes()), "50 01 01 01 61 32 01 62");
}

TEST(LogSinkPack, TransferOidToTag) {
  LogSinkPack p;
  p.SetOID(7);
  // A reset hashes the encoding of the map, so even empty tags give a value other than 0. That
  // makes the later 0 proof of a clearing.
  p.ResetTagHash();
  ASSERT_NE(p.GetTagHash(), 0);
  p.Tags().PutString("x", "y");
  p.TransferOidToTag();
  // The new tag goes behind the existing one, and the kinds that are 0 add nothing.
  EXPECT_THAT(p.Tags().KeyArray(), ::testing::ElementsAre("x", "oid"));
  EXPECT_EQ(p.Tags().GetLong("oid"), 7);
  EXPECT_EQ(p.GetTagHash(), 0);

  p.ResetTagHash();
  const int64_t hash = p.GetTagHash();
  p.SetOID(8);
  p.TransferOidToTag();  // "oid" is present: neither the tag nor the hash changes.
  EXPECT_EQ(p.Tags().GetLong("oid"), 7);
  EXPECT_EQ(p.GetTagHash(), hash);

  // With all three ids at 0 there is nothing to transfer.
  LogSinkPack none;
  none.TransferOidToTag();
  EXPECT_TRUE(none.Tags().IsEmpty());

  LogSinkPack all;
  all.SetOKIND(2);
  all.SetONODE(3);
  all.TransferOidToTag();
  EXPECT_THAT(all.Tags().KeyArray(), ::testing::ElementsAre("okind", "onode"));
}

TEST(LogSinkPack, ContentBytes) {
  LogSinkPack p;
  p.SetContent("ab");
  p.SetLine(3);
  EXPECT_EQ(ToHex(p.GetContentBytes()), "01 02 61 62 01 03");

  LogSinkPack q;
  q.SetContentBytes(Hex("01 02 61 62 01 03"));
  EXPECT_EQ(q.GetContent(), "ab");
  EXPECT_EQ(q.GetLine(), 3);

  // A first byte of 02 is not the content form, and empty bytes hold no form at all; both leave
  // the pack alone.
  q.SetContentBytes(Hex("02 02 78 79"));
  q.SetContentBytes({});
  EXPECT_EQ(q.GetContent(), "ab");

  // Cut short after the content: the content is new, the line keeps its value.
  q.SetContentBytes(Hex("01 01 7A"));
  EXPECT_EQ(q.GetContent(), "z");
  EXPECT_EQ(q.GetLine(), 3);
  // A content that claims more bytes than there are is refused whole.
  q.SetContentBytes(Hex("01 05 61"));
  EXPECT_EQ(q.GetContent(), "z");
  EXPECT_EQ(q.GetLine(), 3);
}

TEST(LogSinkPack, ReadRaisesForNonMapTagsAndLeavesNonMapFieldsAbsent) {
  LogSinkPack p;
  // Code 46 stands where the tags need the map code 50.
  EXPECT_THROW(ReadBody(p, "00 01 78 00 46 00 00 00 00"), util::Exception);

  LogSinkPack q;
  // The flag is 1, but the value after it has code 32, the one a text tag carries in the test
  // above. The fields become null although the constructor had set a map, while the line before
  // them is still read.
  ReadBody(q, "00 01 78 00 50 00 01 05 00 01 32 00");
  EXPECT_EQ(q.GetLine(), 5);
  EXPECT_EQ(q.Fields(), nullptr);

  LogSinkPack r;
  ReadBody(r, "00 01 78 00 50 00 00 00 02");
  ASSERT_NE(r.Fields(), nullptr);  // A flag other than 1 leaves the fields as they were.
  EXPECT_TRUE(r.Fields()->IsEmpty());
}

TEST(LogSinkPack, TextForm) {
  // Nothing has been written or reset here, so the text shows a hash of 0.
  LogSinkPack p;
  p.SetCategory("c");
  p.SetContent("line");
  EXPECT_EQ(p.ToString(),
            "LogSinkPack  \nPcode= 0 ,Oid= 0 ,Okind= 0 ,ONode= 0 ,Time= 0\n  [category= c , "
            "tagHash= 0 , tags= {} , content= line , fields= {} ]\n");
}

}  // namespace
}  // namespace common::pack
