/*
 * Tests the statistics pack through exact body bytes and through its columns. Most cases build a
 * small table or read a hand-written body, act on it, and compare what the next Write sends. The
 * main concern is when a received block goes out as it came and when it is encoded again. The last
 * two tests take a prepared sample pack, one damaging its block byte by byte and the other making
 * a full round trip.
 */
#include "common/pack/stat_general_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/list/typed_list.h"
#include "common/pack/pack_io.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

using ::testing::ElementsAre;
using testing::BodyHex;
using testing::ReadBody;

// One column: count 00 01, name 01 78 (x), type 04, three-byte list size 1, then 1.5 as a double;
// 2 + 2 + 1 + 3 + 8 = 16 bytes, the 00 00 10 used as block length below.
constexpr char kOneDoubleColumn[] = "00 01 01 78 04 00 00 01 3F F8 00 00 00 00 00 00";

// Reads values as text, so that int and string columns can be compared in the same way.
std::vector<std::string> Texts(const list::AnyList& l) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < l.Size(); ++i) out.push_back(l.GetString(i));
  return out;
}

// Three rows, (3, x), (1, y) and (2, z), whose order differs between the columns, so a sort by a
// visibly moves b.
std::shared_ptr<StatGeneralPack> TwoColumns() {
  auto p = std::make_shared<StatGeneralPack>();
  auto a = list::NewIntListDefault();
  for (int v : {3, 1, 2}) a->AddInt(v);
  auto b = list::NewStringListDefault();
  for (const char* t : {"x", "y", "z"}) b->AddString(t);
  p->Put("a", a);
  p->Put("b", b);
  return p;
}

TEST(StatGeneralPack, Body) {
  StatGeneralPack p;
  // An empty Id takes one byte and the empty table a block length of 0, without a column count.
  EXPECT_EQ(BodyHex(p), "00 00 00 00");
  EXPECT_TRUE(p.IsEmpty());
  auto x = list::NewDoubleListDefault();
  x->AddDouble(1.5);
  p.Put("x", x);
  EXPECT_EQ(BodyHex(p), std::string("00 00 00 10 ") + kOneDoubleColumn);
  EXPECT_FALSE(p.IsEmpty());
  // A column changed after a Write goes out with the next one.
  x->AddDouble(2.0);
  // The second double adds 8 bytes, which takes the block length from 16 to 24, hex 18.
  EXPECT_EQ(BodyHex(p),
            "00 00 00 18 00 01 01 78 04 00 00 02 3F F8 00 00 00 00 00 00 40 00 00 00 00 00 00 00");
}

TEST(StatGeneralPack, ReadKeepsTheBlockUntilAsked) {
  StatGeneralPack p;
  ReadBody(p, std::string("01 69 00 00 10 ") + kOneDoubleColumn);
  EXPECT_EQ(p.GetId(), "i");
  EXPECT_FALSE(p.IsEmpty());
  // Must come before Get, which decodes the block; from then on the body would be a fresh
  // encoding.
  EXPECT_EQ(BodyHex(p), std::string("01 69 00 00 10 ") + kOneDoubleColumn);
  EXPECT_EQ(p.Get("x")->GetDouble(0), 1.5);
  EXPECT_THROW(p.Get("y"), util::Exception);

  StatGeneralPack empty;
  ReadBody(empty, "00 00 00 00");
  int calls = 0;
  empty.Iterate([&](auto&, auto&, int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(empty.GetDataTable().IsEmpty());
  EXPECT_TRUE(empty.IsEmpty());

  // FF FF FF is -1 as an int3, refused while reading and before any block is taken.
  EXPECT_THROW(ReadBody(empty, "00 FF FF FF"), util::Exception);
}

// A block the reader cannot decode passes through untouched, and each decoding attempt raises
// again with the bytes still held.
TEST(StatGeneralPack, UndecodableBlockPassesThroughAndRaisesOnUse) {
  // Twelve bytes that claim two columns: a, of type 09 with the one text A, is complete, while b
  // ends right after its name, with no type byte left to read.
  const std::string body = "00 00 00 0C 00 02 01 61 09 00 00 01 01 41 01 62";
  StatGeneralPack p;
  ReadBody(p, body);
  EXPECT_EQ(BodyHex(p), body);
  EXPECT_THROW(p.GetDataTable(), util::Exception);
  EXPECT_THROW(p.Iterate([](auto&, auto&, int64_t) {}), util::Exception);
  EXPECT_EQ(BodyHex(p), body);
  // Both failed attempts put column a under the same name, hence one column, and all 12 bytes are
  // still held.
  EXPECT_THAT(p.ToString(), ::testing::HasSubstr(",data= 1 ,length= 12 "));
}

TEST(StatGeneralPack, SortReordersEveryColumn) {
  struct Case {
    bool asc;
    std::vector<std::string> a, b;
  };
  // Ascending, the rows (3, x), (1, y), (2, z) become (1, y), (2, z), (3, x).
  const Case cases[] = {{true, {"1", "2", "3"}, {"y", "z", "x"}},
                        {false, {"3", "2", "1"}, {"x", "z", "y"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asc);
    auto p = TwoColumns();
    p->Sort("a", c.asc);
    EXPECT_THAT(p->GetDataTable().KeyArray(), ElementsAre("a", "b"));
    EXPECT_EQ(Texts(*p->Get("a")), c.a);
    EXPECT_EQ(Texts(*p->Get("b")), c.b);
  }
  auto p = TwoColumns();
  auto before = &p->GetDataTable();
  p->Sort("missing", true);
  p->SortAnyList("a", true, "missing", true);
  // The same address shows that the table was not replaced, even where a exists and just the tie
  // column is absent.
  EXPECT_EQ(&p->GetDataTable(), before);

  auto ties = TwoColumns();
  auto same = list::NewIntListDefault();
  for (int v : {1, 1, 1}) same->AddInt(v);
  ties->Put("a", same);
  // With equal keys throughout, the descending child column alone decides the order.
  ties->SortAnyList("a", true, "b", false);
  EXPECT_THAT(Texts(*ties->Get("b")), ElementsAre("z", "y", "x"));

  auto shorter = TwoColumns();
  shorter->Put("b", list::NewStringListDefault());
  EXPECT_THROW(shorter->Sort("a", true), util::Exception);
  // The error came while the new table was being built, so the pack still has its old rows.
  EXPECT_EQ(shorter->Get("a")->GetInt(0), 3);
}

// A received block is re-encoded only by a sort that reorders it: its column b of type byte 9
// would come back as type 5.
TEST(StatGeneralPack, SortByAMissingColumnKeepsTheReceivedBlock) {
  const std::string body =
      "01 69 00 00 12 00 02 01 61 01 00 00 01 01 05 01 62 09 00 00 01 01 41";
  StatGeneralPack p;
  ReadBody(p, body);
  p.Sort("missing", true);
  p.SortAnyList("missing", true, "a", true);
  p.SortAnyList("a", true, "missing", false);
  EXPECT_EQ(BodyHex(p), body);
  p.Sort("a", true);
  // The one difference from the received bytes is b's type byte, 09 before and 05 after.
  EXPECT_EQ(BodyHex(p), "01 69 00 00 12 00 02 01 61 01 00 00 01 01 05 01 62 05 00 00 01 01 41");
}

TEST(StatGeneralPack, IterateWalksRows) {
  auto p = TwoColumns();
  std::vector<int64_t> rows;
  const std::vector<std::string>* names = nullptr;
  p->Iterate([&](const std::vector<std::string>& n, const auto& columns, int64_t row) {
    // The address is compared, not the contents: callbacks must get the same array for each row.
    if (names != nullptr) {
      EXPECT_EQ(names, &n);
    }
    names = &n;
    EXPECT_EQ(columns.size(), 2u);
    rows.push_back(row);
  });
  EXPECT_THAT(rows, ElementsAre(0, 1, 2));
}

// Changed on purpose: held bytes are sent only while nothing changed, so a Put or Sort after a
// Write, or on a received pack, is what the next Write sends.
TEST(StatGeneralPack, ChangesAfterWriteOrReadAreWritten) {
  auto p = TwoColumns();
  const std::string first = BodyHex(*p);
  p->Sort("a", true);
  const std::string sorted = BodyHex(*p);
  EXPECT_NE(sorted, first);
  EXPECT_EQ(BodyHex(*p), sorted);

  StatGeneralPack received;
  ReadBody(received, first);
  received.Sort("a", true);
  // A received pack decoded by its sort must send the same bytes as the pack that was built and
  // sorted locally.
  EXPECT_EQ(BodyHex(received), sorted);
  received.Put("c", list::NewLongListDefault());
  EXPECT_EQ(received.GetDataTable().Size(), 3);
  StatGeneralPack back;
  ReadBody(back, BodyHex(received));
  EXPECT_THAT(back.GetDataTable().KeyArray(), ElementsAre("a", "b", "c"));
}

// Every prefix and single-byte change of a block decodes into a table or raises the library
// exception, and a failed decoding leaves the block to be written unchanged.
TEST(StatGeneralPack, DamagedBlocksDecodeOrRaise) {
  auto sample = testing::SamplePack(kStatGeneralPack, false);
  const io::Bytes good = ToBytesPack(*sample);
  io::DataOutputX header;
  static_cast<AbstractPack&>(*sample).AbstractPack::Write(header);
  // The pack type, the header and the Id "jvm".
  const size_t block = 2 + static_cast<size_t>(header.Size()) + 4;
  auto attempt = [&](const io::Bytes& bytes) {
    auto p = ToPack(bytes);
    ASSERT_NE(p, nullptr);
    try {
      (void)static_cast<StatGeneralPack&>(*p).GetDataTable();
    } catch (const util::Exception&) {
      // Compared just on failure, since a block that decodes may be encoded differently, as with
      // type byte 09.
      EXPECT_EQ(ToBytesPack(*p), bytes);
    }
  };
  // Cut counts from the start of the three-byte length, so the first round leaves an empty block.
  for (size_t cut = 3; cut + block < good.size(); ++cut) {
    io::Bytes bytes(good.begin(), good.begin() + block + cut);
    const int32_t len = static_cast<int32_t>(cut - 3);
    // The length is rewritten to match the shortened block; otherwise reading the pack would run
    // out of input before decoding is tried.
    bytes[block] = 0;
    bytes[block + 1] = static_cast<uint8_t>(len >> 8);
    bytes[block + 2] = static_cast<uint8_t>(len);
    attempt(bytes);
  }
  // Starts behind the length field, so damage falls on the contents and the pack itself can still
  // be read.
  for (size_t i = block + 3; i < good.size(); ++i) {
    for (uint8_t b : {0x00, 0x01, 0x05, 0x09, 0x7F, 0x80, 0xFF}) {
      io::Bytes bad = good;
      bad[i] = b;
      attempt(bad);
    }
  }
}

TEST(StatGeneralPack, RegisteredAndRoundTrips) {
  auto p = testing::SamplePack(kStatGeneralPack, true);
  ASSERT_NE(p, nullptr);
  const io::Bytes bytes = ToBytesPack(*p);
  auto back = ToPack(bytes);
  ASSERT_NE(back, nullptr);
  auto& g = static_cast<StatGeneralPack&>(*back);
  EXPECT_EQ(g.GetDataTable().Size(), 5);
  // The table was decoded just above, so this compares a new encoding with the original bytes, not
  // a held block with itself.
  EXPECT_EQ(ToBytesPack(g), bytes);
}

}  // namespace
}  // namespace common::pack
