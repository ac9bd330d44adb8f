/*
 * Pins the bytes, the tag hash and the conversions of the tagged packs. The hash tests follow its
 * life: 0 at first, computed by the first write that has tags, then kept through later tags, reads
 * and Clear. The conversion test runs one table of arguments through both packs, since
 * TagCountPack takes types that TagLogPack refuses. Bodies are compared as hex, so a change of
 * layout shows up here.
 */
#include "common/pack/tagged_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/pack/pack_io.h"
#include "common/pack/tag_hash.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"
#include "common/value/summary_values.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;
using value::testing::ToHex;

TEST(TagCountPack, EmptyBody) {
  TagCountPack p;
  p.SetCategory("x");
  // Version 00, the Text "x" as 01 78, hash 0 as 00, then two empty maps of 50 00 each. With no
  // tags the hash stays 0 even after a write.
  EXPECT_EQ(BodyHex(p), "00 01 78 00 50 00 50 00");
  EXPECT_EQ(p.GetTagHash(), 0);
}

TEST(TagCountPack, FirstWriteComputesAndKeepsTheTagHash) {
  TagCountPack p;
  p.SetCategory("x");
  p.PutTag("a", "b");
  const std::string first = BodyHex(p);
  // 08 and eight bytes are the hash; 50 01 01 opens a map of one entry, 01 61 is the key "a" and
  // 32 01 62 the TextValue "b". The closing 50 00 is the empty data.
  EXPECT_EQ(first, "00 01 78 08 FF 00 FF 00 5F 26 92 40 50 01 01 01 61 32 01 62 50 00");
  EXPECT_EQ(static_cast<uint64_t>(p.GetTagHash()), 0xFF00FF005F269240u);
  // The second write finds a hash other than 0 and writes it as it stands.
  EXPECT_EQ(BodyHex(p), first);

  // Sticky: new tags are written, the hash stays (peers rely on it).
  p.PutTag("c", "d");
  EXPECT_EQ(BodyHex(p),
            "00 01 78 08 FF 00 FF 00 5F 26 92 40 50 01 02 01 61 32 01 62 01 63 32 01 64 50 00");
}

TEST(TagCountPack, HashDependsOnTagOrder) {
  const struct {
    std::vector<std::pair<const char*, const char*>> tags;
    uint64_t hash;
  } cases[] = {
      {{{"a", "b"}, {"c", "d"}}, 0x0000FFFF3F83EE4Cu},
      {{{"c", "d"}, {"a", "b"}}, 0x00FF00FF5A02978Au},
  };
  // The same two tags in either order encode to different bytes and so hash differently.
  for (const auto& c : cases) {
    value::MapValue tags;
    for (const auto& [k, v] : c.tags) {
      tags.PutString(k, v);
    }
    EXPECT_EQ(static_cast<uint64_t>(TagHashOf(tags)), c.hash);
  }
  TagCountPack p;
  p.PutTag("a", "b");
  p.PutTag("c", "d");
  // This hash has two leading zero bytes, yet its Decimal still takes the eight-byte form, 08.
  EXPECT_THAT(BodyHex(p), ::testing::StartsWith("00 00 08 00 00 FF FF 3F 83 EE 4C 50 01 02"));
}

TEST(TagCountPack, ReadKeepsTheHashItCarries) {
  TagCountPack zero;
  // A hash of 0 beside one tag: Read leaves it at 0, and the write below computes it.
  ReadBody(zero, "00 01 78 00 50 01 01 01 61 32 01 62 50 00");
  EXPECT_EQ(zero.GetTagHash(), 0);
  EXPECT_EQ(BodyHex(zero), "00 01 78 08 FF 00 FF 00 5F 26 92 40 50 01 01 01 61 32 01 62 50 00");

  TagCountPack spoofed;
  // Version 07 is read like 00 and written back as 00. The hash 5 is not computed from these tags,
  // but it is kept because it is not 0.
  ReadBody(spoofed, "07 01 78 01 05 50 01 01 01 61 32 01 62 50 00");
  EXPECT_EQ(spoofed.GetTagHash(), 5);
  EXPECT_EQ(BodyHex(spoofed), "00 01 78 01 05 50 01 01 01 61 32 01 62 50 00");
}

TEST(TagCountPack, NonMapTagsOrDataRaise) {
  // A type code other than 50 stands where a map must begin: 46 for the tags, 32 for the data,
  // then 00 for the tags.
  for (const char* body : {"00 01 78 00 46 00 50 00", "00 01 78 00 50 00 32 00",
                           "00 01 78 00 00 50 00"}) {
    SCOPED_TRACE(body);
    TagCountPack p;
    EXPECT_THROW(ReadBody(p, body), util::Exception);
    TagLogPack l;
    EXPECT_THROW(ReadBody(l, body), util::Exception);
  }
}

TEST(TaggedPacks, PutConvertsEachArgumentType) {
  struct Row {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so rows with different argument
    // types fit in one array.
    void (*put_count)(TagCountPack&);
    void (*put_log)(TagLogPack&);
    std::string stored;  // the Data entry written as a value
    const char* log_type;  // null when TagLogPack takes it
  };
// The argument is pasted into both lambdas as an expression, so Put deduces its type from the
// original and not from a stored copy.
#define ROW(name, arg, stored, log_type)                                     \
  Row {                                                                      \
    name, [](TagCountPack& p) { p.Put("k", arg); },                          \
        [](TagLogPack& p) { p.Put("k", arg); }, stored, log_type             \
  }
  // The code 14 marks a Decimal and 32 a text. uint32 0xFFFFFFFF stays positive and needs five
  // bytes, while 2^63 wraps to the smallest int64. For TagCountPack bool, int8, uint8 and uint16
  // become text, so int8 -5 is 2D 35, "-5"; both kinds of null become "<nil>".
  const Row rows[] = {
      ROW("string literal", "text", "32 04 74 65 78 74", nullptr),
      ROW("std::string", std::string("ab"), "32 02 61 62", nullptr),
      ROW("string_view", std::string_view("ab"), "32 02 61 62", nullptr),
      ROW("value", value::NewIntValue(1), "15 00 00 00 01", nullptr),
      ROW("int32", int32_t{-1}, "14 01 FF", nullptr),
      ROW("int64", int64_t{300}, "14 02 01 2C", nullptr),
      ROW("long long", 5LL, "14 01 05", nullptr),
      ROW("float", 1.0f, "1E 3F 80 00 00", nullptr),
      ROW("double", 1.0, "28 3F F0 00 00 00 00 00 00", nullptr),
      ROW("int16", int16_t{-2}, "14 01 FE", "int16"),
      ROW("uint32", uint32_t{0xFFFFFFFF}, "14 05 00 FF FF FF FF", "uint32"),
      ROW("uint64 2^63", uint64_t{1} << 63, "14 08 80 00 00 00 00 00 00 00", "uint64"),
      ROW("bool", true, "32 04 74 72 75 65", "bool"),
      ROW("int8", int8_t{-5}, "32 02 2D 35", "int8"),
      ROW("uint8", uint8_t{200}, "32 03 32 30 30", "uint8"),
      ROW("uint16", uint16_t{7}, "32 01 37", "uint16"),
      ROW("nullptr", nullptr, "32 05 3C 6E 69 6C 3E", "<nil>"),
      ROW("null value", value::ValuePtr(), "32 05 3C 6E 69 6C 3E", "<nil>"),
  };
#undef ROW
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TagCountPack c;
    r.put_count(c);
    io::DataOutputX out;
    value::WriteValue(out, *c.Get("k"));
    EXPECT_EQ(ToHex(out.ToByteArray()), r.stored);

    TagLogPack l;
    if (r.log_type == nullptr) {
      r.put_log(l);
      // Where both packs take an argument, they must store equal values.
      EXPECT_TRUE(l.Get("k")->Equals(c.Get("k").get()));
    } else {
      try {
        r.put_log(l);
        ADD_FAILURE() << "no exception";
      } catch (const util::Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Panic, Not supported type ") + r.log_type +
                      ". available type: value.Value, int, int32, int64, float32, float64, "
                      "string ");
      }
      // The conversion raises before the map's Put is reached, so no entry is left behind.
      EXPECT_EQ(l.Size(), 0u);
    }
  }
}

TEST(TaggedPacks, GetFloatAndGetLong) {
  TagCountPack p;
  p.Put("d", 2.9);
  p.Put("n", -2.9);
  p.Put("nan", std::numeric_limits<double>::quiet_NaN());
  // A sum of 7 over a count of 2 averages 3.5, which GetLong cuts to 3.
  p.Put("s", value::NewLongSummary(7, 2, 0, 0));
  // Text is not parsed: "12" counts as 0, like an absent key.
  p.Put("t", "12");
  p.Put("i", value::NewIntValue(4));
  const struct {
    const char* key;
    double f;
    int64_t l;
  } cases[] = {
      {"d", 2.9, 2},    {"n", -2.9, -2}, {"s", 3.5, 3},
      {"t", 0, 0},      {"i", 4, 4},     {"absent", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(p.GetFloat(c.key), c.f);
    EXPECT_EQ(p.GetLong(c.key), c.l);
  }
  // Checked apart from the table, because NaN never equals itself and the GetFloat comparison
  // there would fail.
  EXPECT_EQ(p.GetLong("nan"), std::numeric_limits<int64_t>::min());
}

TEST(TaggedPacks, ClearEmptiesOnlyTheData) {
  TagCountPack p;
  p.PutTag("a", "b");
  p.Put("x", 1);
  (void)ToBytesPack(p);
  // The write just above computed the hash; without it the last check would merely compare 0 with
  // 0.
  const int64_t hash = p.GetTagHash();
  p.Clear();
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.Size(), 0u);
  EXPECT_EQ(p.GetTag("a"), "b");
  EXPECT_EQ(p.GetTagHash(), hash);
}

TEST(TaggedPacks, TextForms) {
  TagCountPack c;
  c.SetCategory("container");
  c.PutTag("a", "b");
  c.Put("x", 1);
  // The header's text ends in a newline, so the pack's own part starts on a new line.
  EXPECT_EQ(c.ToString(),
            "\nPcode= 0 ,Oid= 0 ,Okind= 0 ,ONode= 0 ,Time= 0\n  [Category= container , tags= {a=b} "
            ", data= {x=1} ]\n");
  TagLogPack l;
  l.SetCategory("log");
  l.PutTagLong("n", 2);
  EXPECT_EQ(l.ToString(),
            "\nPcode= 0 ,Oid= 0 ,Okind= 0 ,ONode= 0 ,Time= 0\n,category=log,tags={n=2},fields={}");
}

}  // namespace
}  // namespace common::pack
