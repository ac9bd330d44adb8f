/*
 * Checks the column lists through their public methods: the exact bytes written, growth,
 * conversions, error texts, sorting and filtering. Expected bytes are spelled in hex, and
 * WrittenHex turns a list into the same form for comparison. Sorting tests expect row numbers, not
 * values, so each expected list has to be read against the order in which the rows were added. The
 * failure tests also check what is left behind, since a failed call must not alter the list or the
 * output beyond what was already read.
 */
#include "common/list/typed_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::list {
namespace {

using ::testing::ElementsAre;
using value::testing::Hex;
using value::testing::ToHex;

std::string WrittenHex(const AnyList& l) {
  io::DataOutputX out;
  l.Write(out);
  return ToHex(out.ToByteArray());
}

TEST(TypedList, ByteFormRoundTripsEveryKind) {
  IntList ints;
  ints.AddInt(5);
  ints.AddInt(-1);
  FloatList floats;
  floats.AddFloat(1.5f);
  DoubleList doubles;
  doubles.AddDouble(1.5);
  StringList texts;
  texts.AddString("ab");
  texts.AddString("");
  struct Case {
    const AnyList* list;
    std::string hex;
  };
  // Each form is a three-byte count and then the elements: 5 is 01 05, -1 is 01 FF, "ab" is 02 61
  // 62 and the empty text is a lone 00. Floating values are big-endian, 1.5f being 3F C0 00 00.
  const Case cases[] = {
      {&ints, "00 00 02 01 05 01 FF"},
      {&floats, "00 00 01 3F C0 00 00"},
      {&doubles, "00 00 01 3F F8 00 00 00 00 00 00"},
      {&texts, "00 00 02 02 61 62 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(WrittenHex(*c.list), c.hex);
    // The list to read into is made from the type number alone, and comparing its rewritten bytes
    // checks every element at once.
    auto back = CreateList(c.list->GetType());
    const io::Bytes bytes = Hex(c.hex);
    io::DataInputX in(bytes);
    back->Read(in);
    EXPECT_EQ(WrittenHex(*back), c.hex);
  }
  EXPECT_EQ(WrittenHex(LongList()), "00 00 00");
}

TEST(TypedList, ReadAppendsAndIgnoresNegativeCount) {
  IntList l;
  l.AddInt(7);
  // The first count is 1 with the element 5. The second, FF FF FF, is -1: it consumes its three
  // bytes and adds nothing.
  const io::Bytes bytes = Hex("00 00 01 01 05 FF FF FF");
  io::DataInputX in(bytes);
  l.Read(in);
  l.Read(in);
  EXPECT_THAT(l.ToArray(), ElementsAre(7, 5));
  EXPECT_EQ(in.Available(), 0);

  // The count promises three elements, but after the whole element 01 05 only a lone length byte
  // remains. The read raises, and the 5 already appended stays.
  const io::Bytes cut = Hex("00 00 03 01 05 01");
  io::DataInputX short_in(cut);
  EXPECT_THROW(l.Read(short_in), util::Exception);
  EXPECT_THAT(l.ToArray(), ElementsAre(7, 5, 5));
}

TEST(TypedList, GrowsByHalf) {
  auto d = NewDoubleListDefault();
  EXPECT_EQ(d->Capacity(), 0);
  std::vector<int64_t> lengths;
  for (int i = 0; i < 63; ++i) {
    d->AddDouble(i);
    // Records the capacity only when it changes, giving one entry per growth.
    if (lengths.empty() || lengths.back() != d->Capacity()) lengths.push_back(d->Capacity());
  }
  // From 4 on, each length is the last plus its half rounded down: 9 + 4 = 13, 13 + 6 = 19, 42 +
  // 21 = 63. The 63rd add fills the table exactly.
  EXPECT_THAT(lengths, ElementsAre(1, 2, 3, 4, 6, 9, 13, 19, 28, 42, 63));
  auto five = NewDoubleListDefault();
  for (int i = 1; i <= 5; ++i) five->AddDouble(i);
  EXPECT_EQ(five->Capacity(), 6);
  EXPECT_EQ(five->ToArray().size(), 5u);
  EXPECT_EQ(five->ToString(), "[1 2 3 4 5 0]");

  auto ints = NewIntListDefault();
  std::vector<int64_t> many(25, 3);
  ints->AddAllArray(many);
  // Half of an empty table is 0, so the needed 25 slots are taken exactly.
  EXPECT_EQ(ints->Capacity(), 25);
  EXPECT_EQ(ints->Size(), 25);
  ints->AddAll(*ints);
  EXPECT_EQ(ints->Size(), 50);
}

TEST(TypedList, Conversions) {
  DoubleList d;
  d.AddDouble(1.5);
  // More digits than a double holds; the parse must round to the same double as the literal 0.1.
  d.AddString("0.1000000000000000055511151231257827");
  d.AddDouble(std::nan(""));
  d.AddDouble(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(d.GetString(0), "1.500000");
  EXPECT_EQ(d.GetDouble(1), 0.1);
  EXPECT_EQ(d.GetString(2), "NaN");
  EXPECT_EQ(d.GetString(3), "-Inf");
  EXPECT_EQ(d.GetInt(2), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(d.GetInt(3), std::numeric_limits<int64_t>::min());
  d.SetString(0, "2.000000000000001");
  EXPECT_EQ(d.GetDouble(0), 2.000000000000001);

  FloatList f;
  f.AddFloat(0.1f);
  f.AddDouble(1e300);
  EXPECT_EQ(f.GetString(0), "0.100000");
  EXPECT_EQ(f.GetString(1), "+Inf");
  // Out-of-range text raises, unlike the double 1e300 above, which became infinity.
  EXPECT_THROW(f.AddString("1e39"), util::Exception);

  IntList i;
  i.AddDouble(-2.7);
  i.AddString("+12");
  i.AddInt(-42);
  EXPECT_THAT(i.ToArray(), ElementsAre(-2, 12, -42));
  EXPECT_EQ(i.GetString(2), "-42");
  EXPECT_EQ(i.GetFloat(2), -42.0f);

  StringList s;
  s.AddInt(9);
  s.AddDouble(0.25);
  s.AddString("x");
  EXPECT_EQ(s.GetString(1), "0.250000");
  EXPECT_EQ(s.GetLong(0), 9);
  EXPECT_EQ(s.GetDouble(1), 0.25);
  EXPECT_FALSE(s.GetObject(0).has_value());
}

TEST(TypedList, Failures) {
  struct Case {
    std::function<void()> run;
    std::string message;
  };
  IntList ints;
  ints.AddInt(1);
  LongList longs;
  StringList texts;
  texts.AddString("1.5");
  // An empty message marks the one case that must succeed: the text "1.5" is no integer but reads
  // well as a float.
  const Case cases[] = {
      {[&] { ints.AddString("1.5"); }, " Parse error string(1.5) to int"},
      {[&] { longs.AddString("x"); }, " Parse error string(x) to int64"},
      {[&] { (void)texts.GetInt(0); }, " Parse error string(1.5) to int"},
      {[&] { (void)texts.GetFloat(0); }, ""},
      {[&] { (void)DoubleList().GetDouble(0); }, "Index out of bounds  Index:  0 , Size:  0\n"},
      {[&] { ints.SetInt(1, 0); }, "Index out of bounds Index:  1 , Size:  1\n"},
      {[&] { (void)ints.GetInt(-1); }, "index out of range [-1]"},
      {[&] { (void)ints.Filtering(std::vector<int64_t>{0, 1}); },
       "Index out of bounds  Index:  1 , Size:  1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.message.empty()) {
      EXPECT_NO_THROW(c.run());
      continue;
    }
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (const util::Exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Neither the failed parse, the failed set nor the broken-off filtering changed the source list.
  EXPECT_THAT(ints.ToArray(), ElementsAre(1));
}

TEST(TypedList, WritingMoreThanAnInt3CountRaisesAndWritesNothing) {
  LongList big;
  // 8388608 is one more than the largest count a signed three-byte integer holds.
  big.AddAllArray(std::vector<int64_t>(8388608, 0));
  io::DataOutputX out;
  EXPECT_THROW(big.Write(out), util::Exception);
  EXPECT_EQ(out.Size(), 0);
}

TEST(TypedList, SortingGivesPermutations) {
  DoubleList d;
  for (double v : {3.0, 1.0, 2.0}) d.AddDouble(v);
  EXPECT_THAT(d.Sorting(true), ElementsAre(1, 2, 0));
  EXPECT_THAT(d.Sorting(false), ElementsAre(0, 2, 1));
  EXPECT_THAT(d.ToArray(), ElementsAre(3.0, 1.0, 2.0));

  IntList i;
  for (int v : {5, 3, 5}) i.AddInt(v);
  StringList child;
  for (const char* t : {"a", "b", "c"}) child.AddString(t);
  // Row 1 holds the 3 and comes first. Rows 0 and 2 tie at 5, and the descending child puts "c"
  // before "a", so row 2 precedes row 0.
  EXPECT_THAT(i.SortingAnyList(true, child, false), ElementsAre(1, 2, 0));
  DoubleList numeric_child;
  for (double v : {10.0, 0.0, 9.0}) numeric_child.AddDouble(v);
  // The child is compared as numbers, so 9 precedes 10; as text, "10.000000" would come first.
  EXPECT_THAT(i.SortingAnyList(false, numeric_child, true), ElementsAre(2, 0, 1));

  StringList texts;
  for (const char* t : {"b", "ab", "a", "\xC3\xA9"}) texts.AddString(t);
  // Texts compare by unsigned bytes, so the one starting with C3 follows all the ASCII ones.
  EXPECT_THAT(texts.Sorting(true), ElementsAre(2, 1, 0, 3));
}

TEST(TypedList, NaNSortsAfterEveryNumber) {
  const double nan = std::nan("");
  DoubleList d;
  for (double v : {nan, 2.0, nan, -1.0, 7.0}) d.AddDouble(v);
  for (bool asc : {true, false}) {
    SCOPED_TRACE(asc);
    const auto order = d.Sorting(asc);
    EXPECT_TRUE(std::isnan(d.GetDouble(order[3])) && std::isnan(d.GetDouble(order[4])));
    EXPECT_EQ(d.GetDouble(order[0]), asc ? -1.0 : 7.0);
  }
  IntList ties;
  for (int k = 0; k < 5; ++k) ties.AddInt(1);
  // With every row tied, the descending child decides: 7, 2, -1 are rows 4, 1, 3. The two NaN rows
  // compare equal, so their order is left open.
  EXPECT_THAT(ties.SortingAnyList(false, d, false), ElementsAre(4, 1, 3, ::testing::_, ::testing::_));
  EXPECT_EQ(CompareChild(d, true, 0, 2), 0);
  EXPECT_EQ(CompareChild(d, false, 0, 1), 1);
}

TEST(TypedList, ChildShorterThanTheListRaises) {
  IntList i;
  for (int v : {1, 1}) i.AddInt(v);
  StringList child;
  child.AddString("a");
  // The two equal elements force a look at child row 1, which does not exist.
  EXPECT_THROW((void)i.SortingAnyList(true, child, true), util::Exception);
}

TEST(TypedList, FilteringPicksRowsInOrder) {
  StringList s;
  for (const char* t : {"a", "b", "c", "d"}) s.AddString(t);
  auto f = s.Filtering(std::vector<int64_t>{3, 3, 0});
  ASSERT_EQ(f->Size(), 3);
  EXPECT_EQ(f->GetString(0), "d");
  EXPECT_EQ(f->GetString(1), "d");
  EXPECT_EQ(f->GetString(2), "a");
  EXPECT_EQ(f->GetType(), kStringList);
  // 9 is not a known type number, so this takes the fallback.
  EXPECT_EQ(CreateList(9)->GetType(), kStringList);
  EXPECT_EQ(s.GetValue(1)->GetValueType(), value::kTextValue);
  EXPECT_EQ(IntList().GetType(), kIntList);
}

}  // namespace
}  // namespace common::list
