/*
 * Pins down the return values, enumeration order, byte form and growth of the integer map. Most
 * expectations on order rest on the default table of 101 buckets: keys are chosen to share a
 * bucket or to sit at its ends. Changing the default capacity or the index function would
 * therefore change the expected sequences.
 */
#include "common/hmap/int_int_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/io/test_hex.h"
#include "common/util/error.h"

namespace common::hmap {
namespace {

using ::testing::ElementsAre;

TEST(IntIntMap, AddAnswersTheDeltaForANewKeyAndThePreviousValueOtherwise) {
  IntIntMap m;
  EXPECT_EQ(m.Add(1, 5), 5);
  EXPECT_EQ(m.Add(1, 3), 5);
  EXPECT_EQ(m.Get(1), 8);
  // A miss returns 0 and must not insert the key, which the next check confirms.
  EXPECT_EQ(m.AddIfExist(2, 3), 0);
  EXPECT_FALSE(m.ContainsKey(2));
  m.Put(2, 5);
  EXPECT_EQ(m.AddIfExist(2, 3), 8);
  EXPECT_EQ(m.Get(2), 8);
  EXPECT_EQ(m.Put(2, 1), 8);
  EXPECT_EQ(m.Put(3, 1), IntIntMap::NONE());
  EXPECT_EQ(m.Remove(3), 1);
  EXPECT_EQ(m.Remove(3), 0);
  EXPECT_EQ(m.Get(3), 0);
}

TEST(IntIntMap, LimitIsReportedButNeverEvicts) {
  IntIntMap m;
  m.SetMax(2);
  m.Put(1, 1);
  EXPECT_FALSE(m.IsFull());
  m.Put(2, 2);
  m.Put(3, 3);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_TRUE(m.IsFull());
  EXPECT_TRUE(m.ContainsKey(1));
  // With 101 buckets, keys 0 and 100 occupy both ends of the table, so a value search that skips
  // either end fails here.
  m.Put(0, 77);    // bucket 0
  m.Put(100, 88);  // the last bucket
  EXPECT_TRUE(m.ContainsValue(77));
  EXPECT_TRUE(m.ContainsValue(88));
  EXPECT_FALSE(m.ContainsValue(99));
}

TEST(IntIntMap, EnumerationOrderIsByBucketFromTheLast) {
  IntIntMap m;
  m.Put(1, 10);
  m.Put(102, 20);  // bucket 1, after 1
  m.Put(100, 30);  // bucket 100
  // Sign widening turns -1 into 2^64 - 1, and that modulo 101 is 78; widening with zeros would
  // give 67.
  m.Put(-1, 40);   // bucket 78
  EXPECT_THAT(m.KeyArray(), ElementsAre(100, -1, 102, 1));
  EXPECT_THAT(m.ValueArray(), ElementsAre(30, 40, 20, 10));
  EXPECT_EQ(m.ToString(), "{100=30, -1=40, 102=20, 1=10}");
  io::DataOutputX out;
  m.ToBytes(out);
  EXPECT_EQ(io::ToHex(out.ToByteArray()), "01 04 01 64 01 1E 01 FF 01 28 01 66 01 14 01 01 01 0A");
  EXPECT_TRUE(m.ContainsValue(30));
  EXPECT_TRUE(m.ContainsValue(10));
  EXPECT_FALSE(m.ContainsValue(11));
}

TEST(IntIntMap, EnumeratorsHandOutByTypeAndRaiseWhenExhausted) {
  IntIntMap m;
  m.Put(4, 40);
  auto keys = m.Keys();
  auto values = m.Values();
  auto entries = m.Entries();
  EXPECT_EQ(keys.NextElement(), 4);
  EXPECT_EQ(values.NextInt(), 40);
  auto e = entries.NextElement();
  EXPECT_EQ(e->ToString(), "4=40");
  EXPECT_EQ(e->HashCode(), 4u ^ 40u);
  struct Case {
    IntIntMap::IntIntMapEnumer<int32_t>* enumer;
    bool element;
    const char* message;
  };
  // The single entry of each enumerator was consumed above, so both are exhausted; one case covers
  // NextElement and the other NextInt, since their messages differ.
  for (auto [enumer, element, message] :
       {Case{&keys, true, "no more next"}, Case{&values, false, "no more next int"}}) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(enumer->HasMoreElements());
    try {
      element ? enumer->NextElement() : enumer->NextInt();
      ADD_FAILURE();
    } catch (const util::Exception& ex) {
      EXPECT_STREQ(ex.what(), message);
    }
  }
  IntIntMap n;
  n.Put(4, 40);
  EXPECT_EQ(n.Entries().NextInt(), 0);
  // The two entries belong to different maps, so this compares contents and not identity.
  EXPECT_TRUE(e->Equals(*n.Entries().NextElement()));
}

TEST(IntIntMap, SortOrdersOnlyWithinChains) {
  IntIntMap m;
  m.Put(102, 2);
  m.Put(1, 1);
  m.Put(5, 5);
  // Keys 102 and 1 share bucket 1, where the later put, 1, stands first; 5 is alone in a higher
  // bucket and so comes before both.
  EXPECT_THAT(m.KeyArray(), ElementsAre(5, 1, 102));
  // A later put stands first in its chain, so the chains run against the predicate.
  m.Sort([](int32_t a, int32_t b) { return a < b; });
  EXPECT_THAT(m.KeyArray(), ElementsAre(5, 102, 1));
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Get(102), 2);
}

TEST(IntIntMap, ByteFormRoundTripAndMerge) {
  IntIntMap m;
  io::DataOutputX empty;
  m.ToBytes(empty);
  EXPECT_EQ(io::ToHex(empty.ToByteArray()), "00");
  const io::Bytes zero = io::FromHex("00");
  io::DataInputX zero_in(zero);
  m.ToObject(zero_in);
  EXPECT_TRUE(m.IsEmpty());

  const io::Bytes bytes = io::FromHex("01 02 01 01 01 05 02 01 2C 01 FF");
  io::DataInputX in(bytes);
  m.Put(1, 9);
  // Key 1 is present with 9 and gets overwritten, while 300 is added, which leaves two entries.
  m.ToObject(in);
  EXPECT_EQ(m.Get(1), 5);
  EXPECT_EQ(m.Get(300), -1);
  EXPECT_EQ(m.Size(), 2);

  io::DataOutputX out;
  m.ToBytes(out);
  const io::Bytes again(out.ToByteArray().begin(), out.ToByteArray().end());
  io::DataInputX again_in(again);
  IntIntMap copy;
  copy.ToObject(again_in);
  // The texts match because 1 and 300 fall in buckets 1 and 98; keys sharing a chain would swap
  // places on the way through.
  EXPECT_EQ(copy.ToString(), m.ToString());

  const io::Bytes truncated = io::FromHex("01 02 01 07 01 08 02 01");
  io::DataInputX short_in(truncated);
  IntIntMap partial;
  // The input ends inside the second pair, after 7=8 has already been put; nothing is rolled back.
  EXPECT_THROW(partial.ToObject(short_in), util::Exception);
  EXPECT_EQ(partial.ToString(), "{7=8}");
}

TEST(IntIntMap, ConstructorAndGrowth) {
  EXPECT_THROW(IntIntMap(-1, 0.75f), util::Exception);
  EXPECT_THROW(IntIntMap(1, 0.0f), util::Exception);
  IntIntMap m(4, 1.0f);
  for (int i = 0; i < 4; ++i) m.Put(i, i);
  // Four buckets at load factor 1.0 take four keys; the fifth grows the table to 4 * 2 + 1 = 9,
  // and the loop below checks that every key survived the move.
  EXPECT_EQ(m.BucketCount(), 4u);
  m.Put(4, 4);
  EXPECT_EQ(m.BucketCount(), 9u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.Get(i), i);
  m.Clear();
  EXPECT_EQ(m.BucketCount(), 9u);
  EXPECT_EQ(m.ToString(), "{}");
}

}  // namespace
}  // namespace common::hmap
