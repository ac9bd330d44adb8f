#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/array_values.h"
#include "common/value/list_value.h"
#include "common/value/map_value.h"
#include "common/value/read_limits.h"
#include "common/value/scalar_values.h"
#include "common/value/summary_values.h"
#include "common/value/testing/hex.h"
#include "common/value/text_values.h"
#include "common/value/value.h"

namespace common::value {
namespace {

using testing::Hex;

// A list nested `depth` levels deep around one Decimal: 46 01 01 46 01 01 ... 14 00.
io::Bytes NestedLists(int depth) {
  io::Bytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.insert(bytes.end(), {0x46, 0x01, 0x01});
  }
  bytes.insert(bytes.end(), {0x14, 0x00});
  return bytes;
}

// A map nested `depth` levels deep: 50 01 01 01 6B 50 01 01 01 6B ... 50 00.
io::Bytes NestedMaps(int depth) {
  io::Bytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.insert(bytes.end(), {0x50, 0x01, 0x01, 0x01, 0x6B});
  }
  bytes.insert(bytes.end(), {0x50, 0x00});
  return bytes;
}

// Reads one value; true when it was read, false when the library exception was raised. Any
// other exception fails the test.
bool ReadsOrRaises(std::span<const uint8_t> bytes) {
  io::DataInputX in(bytes);
  try {
    ReadValue(in);
    return true;
  } catch (const util::Exception&) {
    return false;
  }
}

TEST(ReadValueLimits, NestingUpToTheLimitIsRead) {
  EXPECT_TRUE(ReadsOrRaises(NestedLists(kMaxReadDepth)));
  EXPECT_TRUE(ReadsOrRaises(NestedMaps(kMaxReadDepth)));
}

TEST(ReadValueLimits, NestingBeyondTheLimitRaises) {
  for (int depth : {kMaxReadDepth + 1, 1000, 1000000}) {
    SCOPED_TRACE(depth);
    EXPECT_FALSE(ReadsOrRaises(NestedLists(depth)));
    EXPECT_FALSE(ReadsOrRaises(NestedMaps(depth)));
  }
  // The limit is per thread and unwinds with the exception: a later read works again.
  EXPECT_TRUE(ReadsOrRaises(NestedLists(kMaxReadDepth)));
}

TEST(ReadValueLimits, CountsBeyondTheInputRaiseWithoutReserving) {
  const char* cases[] = {
      "46 08 7F FF FF FF FF FF FF FF 14 00",  // list of 2^63-1 elements
      "50 08 7F FF FF FF FF FF FF FF 01 61",  // map of 2^63-1 entries
      "51 04 7F FF FF FF 00 00 00 01",        // int map of 2^31-1 entries
      "3C FE 7F FF FF FF 00",                 // Blob of 2 GiB
      "32 FF FF FF 61",                       // Text of 65535 bytes
      "49 7F FF 01 61",                       // text array of 32767 texts
      "47 7F FF 00 00 00 01",                 // int array of 32767 ints
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(ReadsOrRaises(Hex(hex)));
  }
}

// Every prefix and every single-byte change of well-formed values is read or refused with the
// library exception, never anything worse (run under the sanitizers in CI).
TEST(ReadValueLimits, TruncatedAndMutatedInputsReadOrRaise) {
  auto map = NewMapValue();
  map->PutString("cmd", "get");
  map->Put("ok", NewBoolValue(true));
  map->Put("sum", NewLongSummary(7, 2, 1, 5));
  map->Put("ip", NewIP4Value(Hex("0A 00 00 01")));
  map->Put("texts", NewTextArray(std::vector<std::string>{"a", "bc"}));
  map->Put("floats", NewFloatArray(std::vector<float>{1.5f}));
  auto list = map->NewList("list");
  list->AddLong(300);
  list->Add(NewDoubleValue(2.5));
  auto inner = NewIntMapValue();
  inner->PutString(3, "x");
  list->Add(inner);
  io::DataOutputX out;
  WriteValue(out, *map);
  const io::Bytes good = out.ToBytes();
  ASSERT_TRUE(ReadsOrRaises(good));

  for (size_t cut = 0; cut < good.size(); ++cut) {
    ReadsOrRaises(std::span(good).first(cut));
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t b : {0x00, 0x01, 0x08, 0x46, 0x50, 0x7F, 0x80, 0xFE, 0xFF}) {
      io::Bytes bad = good;
      bad[i] = b;
      ReadsOrRaises(bad);
    }
  }
}

}  // namespace
}  // namespace common::value
