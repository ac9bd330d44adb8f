/*
 * Checks the pack header byte by byte in its two forms, then the framing with a type number and
 * the registry as a whole. The tests of header bytes use TextPack merely as a concrete class and
 * call AbstractPack's methods by qualified name, which keeps its body out of the way. The registry
 * tests loop over the registered types, so a newly registered pack is covered without a new test,
 * provided that testing/sample_packs.h has a sample for it.
 */
#include "common/pack/pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/sm_disk_perf_pack.h"
#include "common/pack/testing/sample_packs.h"
#include "common/pack/text_pack.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using value::testing::Hex;
using value::testing::ToHex;

// The qualified call bypasses the virtual override, so the result holds the header without the
// body.
std::string HeaderBytes(const AbstractPack& p) {
  io::DataOutputX out;
  p.AbstractPack::Write(out);
  return ToHex(out.ToByteArray());
}

TEST(PackHeader, ShortAndLongForms) {
  struct Case {
    int64_t pcode;
    int32_t okind;
    int32_t onode;
    std::string bytes;
  };
  // Pcode 0 has the length byte 0 and no digits. 2^40 takes the length byte 8, the largest one
  // that must still be read as the short form.
  const Case cases[] = {
      {5, 0, 0, "01 05 00 00 00 07 00 00 00 00 00 00 03 E8"},
      {5, 3, 0,
       "09 01 05 00 00 00 07 00 00 00 03 00 00 00 00 00 00 00 00 00 00 03 E8"},
      {5, 0, 2,
       "09 01 05 00 00 00 07 00 00 00 00 00 00 00 02 00 00 00 00 00 00 03 E8"},
      {0, 0, 0, "00 00 00 00 07 00 00 00 00 00 00 03 E8"},
      {int64_t{1} << 40, 0, 0,
       "08 00 00 01 00 00 00 00 00 00 00 00 07 00 00 00 00 00 00 03 E8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TextPack p;
    p.SetPCODE(c.pcode);
    p.SetOID(7);
    p.SetOKIND(c.okind);
    p.SetONODE(c.onode);
    p.SetTime(1000);
    EXPECT_EQ(HeaderBytes(p), c.bytes);

    TextPack back;
    const io::Bytes bytes = Hex(c.bytes);
    io::DataInputX in(bytes);
    back.AbstractPack::Read(in);
    // Nothing left over shows that the reader took exactly the bytes of the form it recognised.
    EXPECT_EQ(in.Available(), 0);
    EXPECT_EQ(back.GetPCODE(), c.pcode);
    EXPECT_EQ(back.GetOID(), 7);
    EXPECT_EQ(back.GetOKIND(), c.okind);
    EXPECT_EQ(back.GetONODE(), c.onode);
    EXPECT_EQ(back.GetTime(), 1000);
  }
}

TEST(PackHeader, AnyFirstByteAboveEightIsTheLongForm) {
  for (const char* marker : {"0A", "FF"}) {
    SCOPED_TRACE(marker);
    // After the marker come Pcode 5, Oid 7, Okind 3, Onode 4 and Time 1000; the marker's own value
    // must not reach any field.
    const io::Bytes bytes = Hex(std::string(marker) +
                                " 01 05 00 00 00 07 00 00 00 03 00 00 00 04 00 00 00 00 00 00 03 E8");
    io::DataInputX in(bytes);
    TextPack p;
    p.AbstractPack::Read(in);
    EXPECT_EQ(p.GetPCODE(), 5);
    EXPECT_EQ(p.GetOKIND(), 3);
    EXPECT_EQ(p.GetONODE(), 4);
    EXPECT_EQ(in.Available(), 0);
  }
}

TEST(PackHeader, ShortFormKeepsObjectKindAndNode) {
  TextPack p;
  p.SetOKIND(3);
  p.SetONODE(4);
  const io::Bytes bytes = Hex("01 05 00 00 00 07 00 00 00 00 00 00 03 E8");
  io::DataInputX in(bytes);
  p.AbstractPack::Read(in);
  EXPECT_EQ(p.GetOKIND(), 3);
  EXPECT_EQ(p.GetONODE(), 4);
  // A pack fresh from the registry starts with both at 0, so values kept from before can only show
  // up when a pack is reused for reading.
  EXPECT_EQ(CreatePack(kTextPack)->ToString(),
            "\nPcode= 0 ,Oid= 0 ,Okind= 0 ,ONode= 0 ,Time= 0\n");
}

TEST(PackHeader, TextForm) {
  TextPack p;
  p.SetPCODE(5);
  p.SetOID(7);
  p.SetTime(1000);
  EXPECT_EQ(p.ToString(), "\nPcode= 5 ,Oid= 7 ,Okind= 0 ,ONode= 0 ,Time= 1000\n");
}

TEST(PackIo, EmptyTextPackIsSixteenBytes) {
  const io::Bytes bytes = ToBytesPack(TextPack());
  // Two bytes of type, one for Pcode 0, four of Oid and eight of Time make 15; the last byte is
  // the empty body.
  EXPECT_EQ(ToHex(bytes), "07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  io::Bytes with_trailer = bytes;
  // One byte too many must not disturb the read, since ToPack ignores what follows the pack.
  with_trailer.push_back(0x55);
  auto back = ToPack(with_trailer);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPackType(), kTextPack);
  EXPECT_TRUE(static_cast<TextPack&>(*back).Records().empty());
}

TEST(PackIo, UnregisteredTypesGiveNoPack) {
  // The first four are the send-only types, 0x0911 is one above a registered type, and FF FF is -1
  // as a 16-bit number. Some inputs end right after the type, so reading on would raise instead of
  // giving null.
  for (const char* hex : {"30 01 00 00 00 00 00", "17 06 00", "30 02", "30 08", "09 11 00",
                          "FF FF"}) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(ToPack(Hex(hex)), nullptr);
  }
  // One byte is too short for the type itself.
  EXPECT_THROW(ToPack(Hex("07")), util::Exception);
  // Here the type and Pcode 0 are complete, but only three of the four Oid bytes follow.
  EXPECT_THROW(ToPack(Hex("07 00 00 00 00 00")), util::Exception);
}

TEST(PackRegistry, HoldsTheBuiltPacksAndNeverTheSendOnlyOnes) {
  // A superset match lets the registry grow without a change here.
  EXPECT_THAT(RegisteredPackTypes(),
              ::testing::IsSupersetOf({kParamPack, kTextPack, kTagCountPack, kTagLogPack,
                                       kLogSinkPack, kZipPack}));
  for (int16_t type : {kSMDiskPerfPack, kKubeNodePack, kSMNetPerfPack, kSMBasePack}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CreatePack(type), nullptr);
    EXPECT_THAT(RegisteredPackTypes(), ::testing::Not(::testing::Contains(type)));
  }
  for (int16_t type : RegisteredPackTypes()) {
    SCOPED_TRACE(type);
    auto p = CreatePack(type);
    ASSERT_NE(p, nullptr);
    // Catches a table row that pairs a type number with the wrong class.
    EXPECT_EQ(p->GetPackType(), type);
    EXPECT_EQ(p->GetPCODE(), 0);
    EXPECT_EQ(p->GetTime(), 0);
  }
}

// Write, read, write again: the same bytes, for every registered type, empty and filled, with
// both header forms.
TEST(PackRegistry, EveryRegisteredTypeRoundTrips) {
  for (int16_t type : RegisteredPackTypes()) {
    SCOPED_TRACE(type);
    const io::Bytes empty = ToBytesPack(*CreatePack(type));
    auto empty_back = ToPack(empty);
    ASSERT_NE(empty_back, nullptr);
    EXPECT_EQ(ToHex(ToBytesPack(*empty_back)), ToHex(empty));

    for (bool long_form : {false, true}) {
      auto sample = testing::SamplePack(type, long_form);
      ASSERT_NE(sample, nullptr) << "add a sample for this pack type to testing/sample_packs.h";
      const io::Bytes bytes = ToBytesPack(*sample);
      // The server pack carries no header.
      if (type != kServerInfoPack) {
        // Bytes 0 and 1 hold the type, so byte 2 is the first of the header. It is 9 in the long
        // form and at most 8 in the short one.
        EXPECT_EQ(bytes[2] == 9, long_form);
      }
      auto back = ToPack(bytes);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->GetPackType(), type);
      EXPECT_EQ(back->ToString(), sample->ToString());
      // Comparing the bytes as well covers fields that a pack's text leaves out.
      EXPECT_EQ(ToHex(ToBytesPack(*back)), ToHex(bytes));
    }
  }
}

}  // namespace
}  // namespace common::pack
