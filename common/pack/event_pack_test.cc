/*
 * Checks the byte form of EventPack, whose reserved attributes travel in the same table as the
 * user's own attributes. Write puts them into the pack's Attr table itself, and Read takes them
 * out again into fields, so the tests compare both the body bytes and the state of Attr
 * afterwards. Expected bodies are hex strings of what follows the pack header.
 */
#include "common/pack/event_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/pack/pack_io.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using ::testing::ElementsAre;
using testing::BodyHex;
using testing::ReadBody;

// The attribute table of a pack nobody has filled. Its first byte is the entry count, so a test
// that expects one more entry drops these two digits with substr(2) and supplies its own count.
constexpr char kNewEventAttrs[] =
    "03 06 5F 65 73 63 61 5F 05 66 61 6C 73 65 08 5F 73 74 61 74 75 73 5F 01 30 07 5F 6F 74 79 70 "
    "65 5F 01 30";

TEST(EventPack, ReservedAttributesAreWrittenInPlace) {
  EventPack p;
  const std::string first = BodyHex(p);
  EXPECT_EQ(first, std::string("00 00 00 ") + kNewEventAttrs);
  // The body is 38 bytes, 3 before the table and 35 in it; the other 15 of the 53 precede the
  // body.
  EXPECT_EQ(ToBytesPack(p).size(), 53u);
  // A second write finds the reserved entries already in Attr and must overwrite them, not add
  // them again.
  EXPECT_EQ(BodyHex(p), first);

  p.SetUuid([] { return std::string("u-1"); });
  // A uuid that is already set stays, whatever a later generator would return.
  p.SetUuid([] { return std::string("ignored"); });
  EXPECT_EQ(p.Uuid, "u-1");
  EXPECT_EQ(BodyHex(p), std::string("00 00 00 04") + std::string(kNewEventAttrs).substr(2) +
                            " 06 5F 75 75 69 64 5F 03 75 2D 31");

  // An empty uuid adds no entry, so the count stays at three.
  EventPack no_uuid;
  no_uuid.SetUuid([] { return std::string(); });
  EXPECT_EQ(BodyHex(no_uuid), std::string("00 00 00 ") + kNewEventAttrs);

  EventPack real;
  real.SetUuid();
  ASSERT_EQ(real.Uuid.size(), 36u);
  // In the text form of a random UUID, index 14 holds the version digit and index 19 the variant,
  // one of 8, 9, a or b.
  EXPECT_EQ(real.Uuid[14], '4');
  EXPECT_THAT(std::string("89ab"), ::testing::HasSubstr(std::string(1, real.Uuid[19])));
}

TEST(EventPack, ReadTakesReservedAttributesOut) {
  struct Case {
    const char* status;
    const char* otype;
    const char* esca;
    int32_t want_status, want_otype;
    bool want_esca;
  };
  // Numbers that do not parse or do not fit an int32_t become 0, a leading plus is accepted, and
  // only the lowercase "true" sets Escalation.
  const Case cases[] = {
      {"404", "7", "true", 404, 7, true},
      {"-3", "abc", "TRUE", -3, 0, false},
      {"99999999999", "+5", "false", 0, 5, false},
      {"+-1", "", "", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EventPack sent;
    sent.Level = 30;
    sent.Title = "t";
    sent.Attr.Put("user", "1");
    sent.Attr.Put("_status_", c.status);
    sent.Attr.Put("_otype_", c.otype);
    sent.Attr.Put("_esca_", c.esca);
    sent.Attr.Put("zz", "2");
    // Write would overwrite the reserved values; write the table as it is.
    io::DataOutputX out;
    // The qualified call skips EventPack's override and writes the header alone; the body then
    // follows by hand, with 5 as the number of entries put above.
    sent.AbstractPack::Write(out);
    out.WriteByte(30).WriteText("t").WriteText("").WriteByte(5);
    auto entries = sent.Attr.Entries();
    while (entries.HasMoreElements()) {
      const auto e = entries.NextElement();
      out.WriteText(e->GetKey()).WriteText(e->GetValue());
    }
    EventPack got;
    io::DataInputX in(out.ToByteArray());
    got.Read(in);
    EXPECT_EQ(got.Status, c.want_status);
    EXPECT_EQ(got.Otype, c.want_otype);
    EXPECT_EQ(got.Escalation, c.want_esca);
    EXPECT_THAT(got.Attr.KeyArray(), ElementsAre("user", "zz"));
    EXPECT_EQ(got.Level, 30);
  }
}

TEST(EventPack, SizeAndCountLimit) {
  EventPack p;
  p.Title = "abc";
  p.Message = "de";
  p.Attr.Put("a", "1");
  p.Attr.Put("b", "2");
  EXPECT_EQ(p.Size(), 46);
  for (int i = 0; i < 251; ++i) p.Attr.Put("k" + std::to_string(i), "v");
  io::DataOutputX out;
  // 253 entries and the three reserved ones make 256, one more than a count byte can hold. The
  // refusal comes before any output and before Attr is touched.
  EXPECT_THROW(p.Write(out), util::Exception);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(p.Attr.Size(), 253);
  // With 252 entries left, the reserved three bring the table to exactly 255, the largest that is
  // accepted.
  p.Attr.Remove("k0");
  EXPECT_NO_THROW(p.Write(out));
  EXPECT_EQ(p.Attr.Size(), 255);
}

}  // namespace
}  // namespace common::pack
