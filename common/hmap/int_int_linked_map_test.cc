/*
 * Exercises the map through its public calls: sums and their wrapping, key placement and eviction,
 * empty answers, enumerators, sorting, and the byte form. Tables of cases drive the variants that
 * differ only in one operation or one input, with a fresh map for each case. The byte tests
 * compare against fixed hex text as well as reading back what was written, so a change made to
 * writer and reader alike would still show.
 */
#include "common/hmap/int_int_linked_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/io/read_policy.h"
#include "common/io/test_hex.h"
#include "common/util/error.h"

namespace common::hmap {
namespace {

using ::testing::ElementsAre;

TEST(IntIntLinkedMap, AddSumsWrapsAndAnswersNoneForANewKey) {
  IntIntLinkedMap m;
  EXPECT_EQ(m.Add(7, 5), IntIntLinkedMap::NONE());
  EXPECT_EQ(m.Get(7), 5);
  EXPECT_EQ(m.Add(7, 3), 5);
  EXPECT_EQ(m.Get(7), 8);
  // The sum wraps in 32 bits: INT_MAX plus 1 is stored as INT_MIN, while the call returns the
  // value from before the addition.
  m.Put(9, INT_MAX);
  EXPECT_EQ(m.Add(9, 1), INT_MAX);
  EXPECT_EQ(m.Get(9), INT_MIN);
  EXPECT_EQ(m.Put(9, 4), INT_MIN);
  EXPECT_EQ(m.Put(10, 4), 0);
}

TEST(IntIntLinkedMap, AddVariantsPlaceKeysAndEvict) {
  struct Case {
    const char* name;
    void (*op)(IntIntLinkedMap&);
    std::vector<int32_t> keys;
    // Expected Get(2) after the operation; 0 means that key 2 was evicted.
    int32_t value_of_2;
  };
  // Every case starts from {1=10, 2=20}, already full at a limit of 2. A new key therefore pushes
  // out the entry at the opposite end: AddFirst(3, 1) drops key 2 and leaves {3, 1}.
  const Case cases[] = {
      {"AddKeepsOrder", [](IntIntLinkedMap& m) { m.Add(1, 1); }, {1, 2}, 20},
      {"AddFirstMovesLast", [](IntIntLinkedMap& m) { m.AddFirst(2, 1); }, {2, 1}, 21},
      {"AddLastMovesFirst", [](IntIntLinkedMap& m) { m.AddLast(1, 1); }, {2, 1}, 20},
      {"AddOfNewKeyEvictsFirst", [](IntIntLinkedMap& m) { m.Add(3, 1); }, {2, 3}, 20},
      {"AddFirstOfNewKeyEvictsLast", [](IntIntLinkedMap& m) { m.AddFirst(3, 1); }, {3, 1}, 0},
      {"AddNoOverRefusesNewKeyWhenFull",
       [](IntIntLinkedMap& m) { EXPECT_EQ(m.AddNoOver(3, 1), 0); },
       {1, 2},
       20},
      {"AddNoOverAddsToPresentKey",
       [](IntIntLinkedMap& m) { EXPECT_EQ(m.AddNoOver(2, 5), 20); },
       {1, 2},
       25},
      {"AddNoOverWithoutLimitIsAdd",
       [](IntIntLinkedMap& m) {
         // Lifts the limit of 2, so the new key 3 is accepted rather than refused.
         m.SetMax(0);
         m.AddNoOver(3, 1);
       },
       {1, 2, 3},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntIntLinkedMap m;
    m.SetMax(2);
    m.Put(1, 10);
    m.Put(2, 20);
    c.op(m);
    EXPECT_EQ(m.KeyArray(), c.keys);
    EXPECT_EQ(m.Get(2), c.value_of_2);
  }
}

TEST(IntIntLinkedMap, ReadsOfAbsentKeysAndEmptyMaps) {
  IntIntLinkedMap m;
  EXPECT_EQ(m.Get(1), 0);
  EXPECT_EQ(m.Remove(1), 0);
  EXPECT_EQ(m.RemoveFirst(), 0);
  EXPECT_EQ(m.RemoveLast(), 0);
  EXPECT_EQ(m.GetFirstKey(), 0);
  EXPECT_EQ(m.GetLastValue(), 0);
  auto keys = m.Keys();
  EXPECT_FALSE(keys.HasMoreElements());
  EXPECT_EQ(keys.NextInt(), 0);
  EXPECT_EQ(m.Entries().NextElement(), nullptr);
  // The keys lie in the first, the last and a middle one of the 101 buckets, so the value search
  // has to cover the whole table. Widened with its sign to 64 bits, -1 is 2^64 - 1, which leaves
  // 78 when divided by 101.
  m.Put(-1, 5);   // bucket 78
  m.Put(0, 6);    // bucket 0
  m.Put(100, 7);  // bucket 100
  EXPECT_TRUE(m.ContainsValue(5));
  EXPECT_TRUE(m.ContainsValue(6));
  EXPECT_TRUE(m.ContainsValue(7));
  EXPECT_FALSE(m.ContainsValue(8));
  EXPECT_EQ(m.RemoveFirst(), 5);
  EXPECT_EQ(m.RemoveLast(), 7);
  // Only key 0 is left, so this 0 is a real key and not the answer of an empty map.
  EXPECT_EQ(m.GetFirstKey(), 0);
}

TEST(IntIntLinkedMap, EnumeratorsAndEntries) {
  IntIntLinkedMap m;
  m.Put(1, 10);
  m.Put(2, 20);
  auto keys = m.Keys();
  auto values = m.Values();
  EXPECT_EQ(keys.NextInt(), 1);
  EXPECT_EQ(values.NextInt(), 10);
  // Both Next calls advance the same cursor: NextInt already took 1=10, so the entry handed out
  // here is 2=20.
  auto e = values.NextElement();  // entries whatever the enumerator was made for
  EXPECT_EQ(e->ToString(), "2=20");
  EXPECT_FALSE(values.HasMoreElements());
  EXPECT_EQ(values.NextInt(), 0);
  IntIntLinkedMap n;
  n.Put(2, 20);
  EXPECT_TRUE(e->Equals(*n.Entries().NextElement()));
  n.Put(2, 21);
  EXPECT_FALSE(e->Equals(*n.Entries().NextElement()));
  EXPECT_EQ(e->HashCode(), 2u ^ 20u);
  // A removed entry keeps NONE and no links.
  m.Remove(2);
  EXPECT_EQ(e->GetValue(), 0);
  // This enumerator had handed out only key 1 before key 2 was removed. It still yields 2, because
  // it keeps the entry it stands on alive, and then ends.
  EXPECT_EQ(keys.NextInt(), 2);
  EXPECT_FALSE(keys.HasMoreElements());
  EXPECT_EQ(m.ToString(), "{1=10}");
}

TEST(IntIntLinkedMap, SortAndTextForm) {
  IntIntLinkedMap m;
  EXPECT_EQ(m.ToString(), "{}");
  m.Put(3, 30);
  m.Put(1, 10);
  m.Put(2, 20);
  m.Sort([](int32_t a, int32_t b) { return a < b; });
  EXPECT_THAT(m.KeyArray(), ElementsAre(1, 2, 3));
  EXPECT_EQ(m.ToString(), "{1=10, 2=20, 3=30}");
}

TEST(IntIntLinkedMap, ByteFormMatchesTheKnownVector) {
  IntIntLinkedMap m;
  io::DataOutputX empty;
  m.ToBytes(empty);
  EXPECT_EQ(io::ToHex(empty.ToByteArray()), "00");
  m.Put(1, 5);
  m.Put(300, -1);
  io::DataOutputX out;
  m.ToBytes(out);
  // Each number is a length byte followed by that many bytes, high byte first, and zero is the
  // lone length 00. So 01 02 is the count 2, 02 01 2C is 300 and 01 FF is -1.
  EXPECT_EQ(io::ToHex(out.ToByteArray()), "01 02 01 01 01 05 02 01 2C 01 FF");

  const io::Bytes bytes = io::FromHex("01 02 01 01 01 05 02 01 2C 01 FF");
  io::DataInputX in(bytes);
  IntIntLinkedMap back;
  // Entries present beforehand show that reading merges: key 1 keeps its place and takes 5, key 7
  // stays, and 300 is appended.
  back.Put(1, 9);
  back.Put(7, 7);
  back.ToObject(in);
  EXPECT_EQ(back.ToString(), "{1=5, 7=7, 300=-1}");
  EXPECT_EQ(in.Available(), 0);
}

TEST(IntIntLinkedMap, ByteFormRoundTripKeepsOrderAndExtremes) {
  IntIntLinkedMap m;
  // Halving before negating keeps INT_MIN in range: it gives 2^30, whereas negating INT_MIN itself
  // would overflow.
  for (int32_t k : {INT_MIN, -1, 0, 5, 300, INT_MAX}) m.Put(k, -(k / 2));
  io::DataOutputX out;
  m.ToBytes(out);
  const io::Bytes bytes(out.ToByteArray().begin(), out.ToByteArray().end());
  io::DataInputX in(bytes);
  IntIntLinkedMap back;
  back.ToObject(in);
  EXPECT_EQ(back.ToString(), m.ToString());
}

TEST(IntIntLinkedMap, TruncatedByteFormKeepsEarlierPairsAndRaises) {
  struct Case {
    const char* hex;
    const char* kept;
  };
  // A pair is stored only once both its numbers are read: in the first case key 300 arrives
  // without a value and leaves no entry.
  const Case cases[] = {
      {"01 03 01 01 01 05 02 01 2C", "{1=5}"},              // ends before the second value
      {"01 02 01 01", "{}"},                                // ends before the first value
      {"08 7F FF FF FF FF FF FF FF 01 01 01 02", "{1=2}"},  // a count far beyond the input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const io::Bytes bytes = io::FromHex(c.hex);
    io::DataInputX in(bytes);
    IntIntLinkedMap m;
    EXPECT_THROW(m.ToObject(in), util::Exception);
    EXPECT_EQ(m.ToString(), c.kept);
  }
  // A negative count reads nothing.
  const io::Bytes negative = io::FromHex("01 FF 01 01 01 02");
  // The count 01 FF is -1, so the pair behind it is never put into the map.
  io::DataInputX in(negative);
  IntIntLinkedMap m;
  m.ToObject(in);
  EXPECT_TRUE(m.IsEmpty());
}

TEST(IntIntLinkedMap, HugeCountOverALenientReaderStopsAtTheInput) {
  io::ReadPolicy lenient;
  // At the end of input this reader returns empty results instead of raising, so no exception ends
  // the loop over a count of 2^63 - 1.
  lenient.at_end = io::ReadPolicy::AtEnd::kReturnEmpty;
  const io::Bytes bytes = io::FromHex("08 7F FF FF FF FF FF FF FF 01 01 01 02");
  io::DataInputX in(bytes, lenient);
  IntIntLinkedMap m;
  m.ToObject(in);
  EXPECT_EQ(m.Get(1), 2);
  // The bound leaves room for a few pairs made from empty reads, but not for a loop that follows
  // the count.
  EXPECT_LE(m.Size(), 3);
}

}  // namespace
}  // namespace common::hmap
