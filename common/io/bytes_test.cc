/*
 * Checks the byte-array functions against hand-written hex, so that byte order, sign extension and
 * truncation show up as literal bytes. Reads share one buffer at overlapping indices, while writes
 * land in one buffer that is compared as a whole. Failing calls run from a table that matches
 * message fragments, and the buffer must be unchanged afterwards.
 */
#include "common/io/bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/io/test_hex.h"
#include "common/util/error.h"

namespace common::io {
namespace {

using ::testing::HasSubstr;

TEST(Bytes, ReadsNumbersAtAnIndex) {
  const Bytes b = FromHex("00 01 80 FF FF FE 00 00 80 3F C0 00 00");
  EXPECT_EQ(ToShort(b, 2), -32513);
  EXPECT_EQ(ToUShort(b, 2), 0x80FF);
  EXPECT_EQ(ToShortLittle(b, 1), -32767);
  EXPECT_EQ(ToUshortLittle(b, 1), 32769);
  // FF FF FE has bit 23 set, so extension gives -2 instead of 16777214.
  EXPECT_EQ(ToInt3(b, 3), -2);
  EXPECT_EQ(ToInt(b, 0), 0x000180FF);
  EXPECT_EQ(ToUint(b, 2), 0x80FFFFFEu);
  EXPECT_EQ(ToIntLittle(b, 5), -2147483394);
  EXPECT_EQ(ToUintLittle(b, 5), 2147483902u);
  EXPECT_EQ(ToLong5(b, 2), -545460847104);
  EXPECT_EQ(ToLong(b, 0), 0x000180FFFFFE0000);
  EXPECT_EQ(ToFloat(b, 9), 1.5f);
  EXPECT_EQ(ToDouble(FromHex("C0 00 00 00 00 00 00 00"), 0), -2.0);
}

TEST(Bytes, WritesNumbersAtAnIndexAndIntoNewArrays) {
  Bytes b(12);
  SetBytesShort(b, 0, -2);
  // Only 34 56 78 is stored; the top byte 12 is dropped.
  SetBytesInt3(b, 2, 0x12345678);
  SetBytesInt(b, 5, -1);
  // The value is -2^39, bytes 80 00 00 00 00. Index 7 overlaps the last two bytes of the int
  // before it, so only bytes 5 and 6 stay FF.
  SetBytesLong5(b, 7, -549755813888);
  EXPECT_EQ(ToHex(b), "FF FE 34 56 78 FF FF 80 00 00 00 00");
  SetBytesLong(b, 4, 1);
  EXPECT_EQ(ToHex(b), "FF FE 34 56 00 00 00 00 00 00 00 01");

  EXPECT_EQ(ToHex(ToBytesShort(-2)), "FF FE");
  EXPECT_EQ(ToHex(ToBytesUShort(0x8001)), "80 01");
  EXPECT_EQ(ToHex(ToBytesInt3(-2)), "FF FF FE");
  EXPECT_EQ(ToHex(ToBytesInt(0x01020304)), "01 02 03 04");
  EXPECT_EQ(ToHex(ToBytesLong5(0x123456789A)), "12 34 56 78 9A");
  EXPECT_EQ(ToHex(ToBytesLong(-2)), "FF FF FF FF FF FF FF FE");
  EXPECT_EQ(ToHex(ToBytesFloat(1.5f)), "3F C0 00 00");
  EXPECT_EQ(ToHex(ToBytesDouble(-2.0)), "C0 00 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(ToBytesBool(true)), "01");
  EXPECT_EQ(ToHex(ToBytesBool(false)), "00");
}

TEST(Bytes, IndexOutsideTheArrayRaisesAndWritesNothing) {
  Bytes b(4);
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* message;
  } cases[] = {
      {"ToInt past the end", [&] { ToInt(b, 1); }, "ToInt: 4 bytes at index 1"},
      {"ToShort at the end", [&] { ToShort(b, 4); }, "ToShort: 2 bytes at index 4"},
      {"ToLong of a short array", [&] { ToLong(b, 0); }, "ToLong: 8 bytes at index 0"},
      {"index past the end", [&] { ToInt3(b, 100); }, "index 100 lie outside an array of 4"},
      {"huge index", [&] { ToUint(b, SIZE_MAX); }, "ToUint"},
      {"SetBytesInt", [&] { SetBytesInt(b, 2, -1); }, "SetBytesInt: 4 bytes at index 2"},
      {"SetBytesLong", [&] { SetBytesLong(b, 0, -1); }, "SetBytesLong: 8 bytes"},
  };
  // For the SIZE_MAX case, CheckRange compares pos with size before it subtracts, so no sum can
  // wrap round to a small index.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.op();
      ADD_FAILURE() << "no exception";
    } catch (const util::Exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  // SetBytesInt had room for two of its four bytes, so zeros here show that the range is checked
  // before storing.
  EXPECT_EQ(ToHex(b), "00 00 00 00");
  EXPECT_EQ(ToInt(b, 0), 0);  // exactly at the end is fine
}

}  // namespace
}  // namespace common::io
