/*
 * Checks the exact bytes of a TextPack body, that adding appends while reading replaces, and that
 * bad counts raise.
 */
#include "common/pack/text_pack.h"

#include <gtest/gtest.h>

#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;

TEST(TextPack, Body) {
  TextPack p;
  EXPECT_EQ(BodyHex(p), "00");
  p.AddText({21, -2, "sda"});
  // Count 1 as a Decimal (01 01), Div 21 (15), Hash -2, then length 3 and "sda".
  EXPECT_EQ(BodyHex(p), "01 01 15 FF FF FF FE 03 73 64 61");
}

TEST(TextPack, AddTextsAppendsAndReadReplaces) {
  TextPack p;
  const TextRec two[] = {{1, 1, "a"}, {2, 2, "b"}};
  p.AddTexts(two);
  p.AddTexts(two);
  ASSERT_EQ(p.Records().size(), 4u);
  EXPECT_EQ(p.Records()[2], two[0]);

  ReadBody(p, "01 01 15 FF FF FF FE 03 73 64 61");
  ASSERT_EQ(p.Records().size(), 1u);
  EXPECT_EQ(p.Records()[0], (TextRec{21, -2, "sda"}));
  ReadBody(p, "00");
  EXPECT_TRUE(p.Records().empty());
}

TEST(TextPack, NegativeOrOverlongCountRaises) {
  TextPack p;
  EXPECT_THROW(ReadBody(p, "01 FF"), util::Exception);
  // The count is 2147483647 but only one whole entry of six bytes follows, so the second entry
  // meets the end.
  EXPECT_THROW(ReadBody(p, "04 7F FF FF FF 01 00 00 00 01 00"), util::Exception);
}

}  // namespace
}  // namespace common::pack
