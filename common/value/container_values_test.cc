/*
 * Pins the wire bytes, read rules, typed getters, ordering and text forms of the list and the two
 * map types. Most expectations are exact hex strings, produced by writing a value through
 * DataOutputX or fed back through DataInputX, so a change of format shows up as a changed literal.
 * The remaining tests cover key order in larger maps and concurrent use of one map.
 */
#include "common/value/map_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/list_value.h"
#include "common/value/scalar_values.h"
#include "common/value/testing/hex.h"
#include "common/value/text_values.h"

namespace common::value {
namespace {

using testing::Hex;
using testing::ToHex;

// Gives the full form, type code first, as hex. ReadBody below takes hex without that code.
std::string Written(const Value& v) {
  io::DataOutputX out;
  WriteValue(out, v);
  return ToHex(out.ToByteArray());
}

// Reads into a value the caller may already have filled, which lets tests tell merging from
// replacing. The last check catches a body that was not consumed to its end.
void ReadBody(Value& v, const std::string& hex) {
  const io::Bytes bytes = Hex(hex);
  io::DataInputX in(bytes);
  v.Read(in);
  EXPECT_EQ(in.Available(), 0);
}

std::vector<std::string> KeysOf(const MapValue& m) { return m.KeyArray(); }

TEST(MapValue, WritesEntriesInInsertionOrder) {
  MapValue m;
  m.PutString("cmd", "get");
  m.Put("ok", NewBoolValue(true));
  // 50 is type code 80 in hex and 01 02 the count 2. Each key follows as a length and its
  // characters, then its value with the value's own type code.
  EXPECT_EQ(Written(m), "50 01 02 03 63 6D 64 32 03 67 65 74 02 6F 6B 0A 01");
  io::DataOutputX out;
  WriteMapValue(out, m);
  EXPECT_EQ(ToHex(out.ToByteArray()), Written(m));

  const io::Bytes bytes = out.ToBytes();
  io::DataInputX in(bytes);
  auto back = ReadMapValue(in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetString("cmd"), "get");
  EXPECT_TRUE(back->GetBool("ok"));
  EXPECT_TRUE(back->Equals(&m));
}

TEST(ContainerValues, EmptyContainers) {
  EXPECT_EQ(Written(ListValue()), "46 00");
  EXPECT_EQ(Written(MapValue()), "50 00");
  EXPECT_EQ(Written(IntMapValue()), "51 00");
}

TEST(ListValue, ReadReplacesExceptForCountZero) {
  ListValue list;
  list.AddLong(1);
  list.AddLong(2);
  list.AddString("z");
  ReadBody(list, "00");
  EXPECT_EQ(list.Size(), 3u);  // Peers rely on a zero count keeping the elements.

  // Two elements, the decimal 5 and the text "a", take the place of the three held before. The
  // getters then show that a mismatched type gives "" or false instead of raising.
  ReadBody(list, "01 02 14 01 05 32 01 61");
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(As<DecimalValue>(list.Get(0))->Val(), 5);
  EXPECT_EQ(list.GetString(1), "a");
  EXPECT_EQ(list.GetString(0), "");
  EXPECT_FALSE(list.GetBool(1));
}

TEST(ListValue, IndexAndAbsentValueErrors) {
  ListValue list;
  list.AddLong(1);
  EXPECT_THROW(list.Get(1), util::Exception);
  EXPECT_THROW(list.Set(3, NewDecimalValue(1)), util::Exception);
  EXPECT_THROW(list.Add(nullptr), util::Exception);
  // Index 0 exists, so it is the null value that raises here.
  EXPECT_THROW(list.Set(0, nullptr), util::Exception);
  list.Set(0, NewTextValue("x"));
  EXPECT_EQ(list.GetString(0), "x");
}

TEST(ListValue, NegativeCountRaises) {
  ListValue list;
  // The count is -1. The throw depends on the default reader policy setting no list limit: with a
  // positive limit, ListValue::Read returns quietly for the same bytes.
  const io::Bytes bytes = Hex("01 FF");
  io::DataInputX in(bytes);
  EXPECT_THROW(list.Read(in), util::Exception);
}

TEST(MapValue, ReadMergesAndDuplicateKeyKeepsFirstPlace) {
  MapValue m;
  m.PutLong("x", 9);
  // Three entries, a=1, b=0 and a=2. The second "a" replaces the value but stays ahead of "b", and
  // "x" remains first because Read merges.
  ReadBody(m, "01 03 01 61 14 01 01 01 62 14 00 01 61 14 01 02");
  EXPECT_THAT(KeysOf(m), ::testing::ElementsAre("x", "a", "b"));
  EXPECT_EQ(m.GetLong("a"), 2);
  EXPECT_EQ(m.GetLong("x"), 9);

  ReadBody(m, "00");
  ReadBody(m, "01 FF");  // A negative count reads nothing more.
  EXPECT_EQ(m.Size(), 3u);
}

TEST(MapValue, GettersAreTypeStrict) {
  MapValue m;
  m.Put("int", NewIntValue(4));
  m.Put("long", NewLongValue(5));
  m.Put("double", NewDoubleValue(1.5));
  m.Put("float", NewFloatValue(2.5f));
  m.PutLong("dec", 6);
  // Only a DecimalValue satisfies GetLong; int and long entries give 0 although their numbers
  // would fit.
  EXPECT_EQ(m.GetLong("int"), 0);
  EXPECT_EQ(m.GetLong("long"), 0);
  EXPECT_EQ(m.GetLong("dec"), 6);
  EXPECT_EQ(m.GetFloat("double"), 0);
  EXPECT_EQ(m.GetFloat("float"), 2.5f);
  EXPECT_EQ(m.GetString("absent"), "");
  EXPECT_EQ(m.GetString("dec"), "");
  EXPECT_FALSE(m.GetBool("dec"));
  EXPECT_EQ(m.Get("absent"), nullptr);
  EXPECT_FALSE(m.ContainsKey("absent"));
  EXPECT_THROW(m.Put("k", nullptr), util::Exception);
}

TEST(MapValue, NewListIsStoredAndShared) {
  MapValue m;
  auto list = m.NewList("x");
  // The element is added after the list was stored, and it appears in the written bytes because
  // map and caller share one list object.
  list->AddLong(1);
  EXPECT_EQ(Written(m), "50 01 01 01 78 46 01 01 14 01 01");
}

TEST(MapValue, KeysEnumerateInOrder) {
  MapValue m;
  for (const char* k : {"c", "a", "b"}) {
    m.PutLong(k, 1);
  }
  auto keys = m.Keys();
  std::vector<std::string> seen;
  while (keys->HasMoreElements()) {
    seen.push_back(keys->NextString());
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("c", "a", "b"));
  // An exhausted text enumerator gives the empty text, whereas the int one raises, as the
  // IntMapValue test shows.
  EXPECT_EQ(keys->NextString(), "");
}

TEST(MapValue, LargeMapsKeepOrderAndFindEveryKey) {
  MapValue m;
  for (int i = 0; i < 500; ++i) {
    m.PutLong("k" + std::to_string(i), i);
  }
  // Every seventh key is put again with its value negated, for example k14 becomes -14. The checks
  // below require the new value at the old position and an unchanged size.
  for (int i = 0; i < 500; i += 7) {
    m.PutLong("k" + std::to_string(i), -i);
  }
  ASSERT_EQ(m.Size(), 500u);
  const auto keys = m.KeyArray();
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(keys[i], "k" + std::to_string(i));
    EXPECT_EQ(m.GetLong(keys[i]), i % 7 == 0 ? -i : i);
  }

  IntMapValue ints;
  for (int i = 0; i < 500; ++i) {
    // Spreads the keys from -1000000 to 2951581, so negative and positive keys are both looked up.
    ints.PutLong(i * 7919 - 1000000, i);
  }
  ints.PutLong(-1000000, -1);
  ASSERT_EQ(ints.Size(), 500u);
  EXPECT_EQ(ints.KeyArray().front(), -1000000);
  for (int i = 1; i < 500; ++i) {
    EXPECT_EQ(ints.GetLong(i * 7919 - 1000000), i);
  }
  EXPECT_EQ(ints.GetLong(-1000000), -1);
  // Key 3 was never put: it would need 1000003 to be a multiple of 7919.
  EXPECT_EQ(ints.Get(3), nullptr);
}

TEST(ContainerValues, CompareAndEquals) {
  auto map_of = [](std::initializer_list<std::pair<const char*, int64_t>> entries) {
    auto m = NewMapValue();
    for (const auto& [k, v] : entries) {
      m->PutLong(k, v);
    }
    return m;
  };
  auto list_of = [](std::initializer_list<int64_t> elements) {
    auto l = NewListValue();
    for (int64_t e : elements) {
      l->AddLong(e);
    }
    return l;
  };
  struct Case {
    const char* name;
    ValuePtr a;
    ValuePtr b;
    int64_t compare;
    bool equal;
  };
  // The expected results show that decimals order larger first, since 1 against 2 gives 1.
  // Different types give the difference of their codes, 80 - 50 = 30 for map against text. An
  // absent value compares as 0 yet is not equal, so CompareTo returning 0 does not imply Equals.
  const Case cases[] = {
      {"size difference", map_of({{"a", 1}, {"b", 1}, {"c", 1}}), map_of({{"a", 1}}), 2, false},
      {"missing key", map_of({{"a", 1}}), map_of({{"b", 1}}), 1, false},
      {"missing key reverse", map_of({{"b", 1}}), map_of({{"a", 1}}), 1, false},
      {"order ignored", map_of({{"a", 1}, {"b", 2}}), map_of({{"b", 2}, {"a", 1}}), 0, true},
      {"value decides", map_of({{"a", 1}}), map_of({{"a", 2}}), 1, false},
      {"list first elements", list_of({1, 2}), list_of({2, 1}), 1, false},
      {"list equal", list_of({1, 2}), list_of({1, 2}), 0, true},
      {"map vs absent", map_of({}), nullptr, 0, false},
      {"list vs absent", list_of({}), nullptr, 0, false},
      {"map vs text", map_of({}), NewTextValue("x"), 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a->CompareTo(c.b.get()), c.compare);
    EXPECT_EQ(c.a->Equals(c.b.get()), c.equal);
  }
}

TEST(ReadMapValue, OtherCodeGivesNoMapAndConsumesOneByte) {
  // 46 is the list code 70, so ReadMapValue stops after that byte and 00 is still there to read.
  const io::Bytes bytes = Hex("46 00");
  io::DataInputX in(bytes);
  EXPECT_EQ(ReadMapValue(in), nullptr);
  EXPECT_EQ(in.Available(), 1);
  EXPECT_EQ(in.ReadByte(), 0);
}

TEST(IntMapValue, WritesIntKeysAndReadsThemBack) {
  IntMapValue m;
  m.PutString(-1, "a");
  m.PutLong(7, 2);
  io::DataOutputX out;
  m.WriteValue(out);
  // Int keys take four bytes, high byte first, with no length: -1 is FF FF FF FF and 7 is 00 00 00
  // 07.
  EXPECT_EQ(ToHex(out.ToByteArray()), "51 01 02 FF FF FF FF 32 01 61 00 00 00 07 14 01 02");
  const io::Bytes bytes = out.ToBytes();
  io::DataInputX in(bytes);
  auto back = As<IntMapValue>(ReadValue(in));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equals(&m));
  EXPECT_EQ(back->ToString(), "{-1=a, 7=2}");
  auto keys = back->Keys();
  EXPECT_EQ(keys->NextInt(), -1);
  EXPECT_EQ(keys->NextInt(), 7);
  EXPECT_FALSE(keys->HasMoreElements());
  EXPECT_THROW(keys->NextInt(), util::Exception);
}

TEST(ContainerValues, TextForms) {
  auto inner = NewMapValue();
  inner->PutLong("n", 1);
  MapValue m;
  m.PutString("a", "x");
  m.Put("m", inner);
  auto list = m.NewList("l");
  list->AddLong(1);
  list->AddString("b");
  EXPECT_EQ(m.ToString(), "{a=x,m={n=1},l=[1,b]}");
  EXPECT_EQ(m.String(), m.ToString());
  EXPECT_EQ(MapValue().ToString(), "{}");
  // An empty list gives no brackets, while an empty map keeps its braces.
  EXPECT_EQ(ListValue().ToString(), "");
}

TEST(MapValue, SingleOperationsAreThreadSafe) {
  MapValue m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      // The threads write the same 300 keys, so the final size is 300 whichever put comes last,
      // while the lookups run alongside the puts.
      for (int i = 0; i < 2000; ++i) {
        m.PutLong("k" + std::to_string(i % 300), t);
        (void)m.GetLong("k" + std::to_string(i % 50));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(m.Size(), 300u);
}

}  // namespace
}  // namespace common::value
