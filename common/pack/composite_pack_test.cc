/*
 * Checks that a composite gives back its packs in order and with their types, and that malformed
 * or oversized ones raise. Good cases go through ToBytesPack and ToPack, which carry the type in
 * front; malformed ones feed a hand-written body straight to Read through ReadBody.
 */
#include "common/pack/composite_pack.h"

#include <gtest/gtest.h>

#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/realtime_user_pack.h"
#include "common/pack/server_info_pack.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;

TEST(CompositePack, HoldsPacksInOrder) {
  CompositePack p;
  // With no packs the body is just the zero count.
  EXPECT_EQ(BodyHex(p), "00 00");
  auto text = std::make_unique<TextPack>();
  text->AddText({1, 2, "x"});
  p.Add(std::move(text));
  p.Add(std::make_unique<ParamPack>());
  auto back = ToPack(ToBytesPack(p));
  ASSERT_NE(back, nullptr);
  // Refers into *back, so `back` must outlive it.
  const auto& packs = static_cast<CompositePack&>(*back).Packs();
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0]->GetPackType(), kTextPack);
  EXPECT_EQ(packs[1]->GetPackType(), kParamPack);
}

// A server pack's attributes are read in the form they are written, so the pack after it in a
// composite still reads.
TEST(CompositePack, ServerInfoInsideIsFollowedByTheNextPack) {
  CompositePack p;
  auto info = NewServerInfoPack();
  info->Attr->PutString("k", "v");
  info->Attr->PutLong("n", 3);
  p.Add(std::move(info));
  auto text = std::make_unique<TextPack>();
  text->AddText({4, 5, "after"});
  p.Add(std::move(text));
  auto back = ToPack(ToBytesPack(p));
  const auto& packs = static_cast<CompositePack&>(*back).Packs();
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(static_cast<ServerInfoPack&>(*packs[0]).Attr->GetString("k"), "v");
  EXPECT_EQ(static_cast<TextPack&>(*packs[1]).Records().at(0).Text, "after");
}

TEST(CompositePack, OneOfEveryRegisteredType) {
  CompositePack all;
  for (int16_t type : RegisteredPackTypes()) all.Add(testing::SamplePack(type, true));
  const io::Bytes bytes = ToBytesPack(all);
  auto back = ToPack(bytes);
  ASSERT_NE(back, nullptr);
  const auto& packs = static_cast<CompositePack&>(*back).Packs();
  ASSERT_EQ(packs.size(), RegisteredPackTypes().size());
  for (size_t i = 0; i < packs.size(); ++i) {
    EXPECT_EQ(packs[i]->GetPackType(), RegisteredPackTypes()[i]);
  }
  // Writing the packs again must give the same bytes, which catches a field lost in reading that
  // the type checks above would miss.
  EXPECT_EQ(ToBytesPack(*back), bytes);
}

TEST(CompositePack, MalformedBodiesRaise) {
  struct Case {
    const char* what;
    std::string body;
  };
  std::string deep;
  // Each level: a count of 1, the composite's type and a short header of 13 zero bytes.
  for (int i = 0; i < 1000; ++i) deep += "00 01 17 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
  deep += "00 00";
  // The second body counts two packs and starts with type 0x3001. The third also counts two, but
  // ends after one type and its 13 header bytes.
  const Case cases[] = {
      {"negative count", "FF FF"},
      {"unknown inner type", "00 02 30 01 00 00"},
      {"fewer packs than counted", "00 02 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"nested a thousand deep", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompositePack p;
    EXPECT_THROW(ReadBody(p, c.body), util::Exception);
  }
  std::string sixty_three;
  // These 63 levels sit inside `within`, making 64 nested composites, which must still read.
  for (int i = 0; i < 63; ++i) sixty_three += "00 01 17 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
  CompositePack within;
  EXPECT_NO_THROW(ReadBody(within, sixty_three + "00 00"));
  CompositePack ok;
  // One inner composite: count 1, type 17 00, 13 header bytes, then its own count of zero.
  ReadBody(ok, "00 01 17 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(ok.Packs().size(), 1u);
}

TEST(CompositePack, TooManyPacksRaiseAndWriteNothing) {
  CompositePack p;
  // One more than the 32767 that a short count can hold.
  for (int i = 0; i < 32768; ++i) p.Add(std::make_unique<RealtimeUserPack>());
  io::DataOutputX out;
  EXPECT_THROW(p.Write(out), util::Exception);
  EXPECT_EQ(out.Size(), 0);
}

}  // namespace
}  // namespace common::pack
