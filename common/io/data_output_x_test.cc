/*
 * Checks the writer's output byte for byte against expected hex text, and reads decimals and blobs
 * back through DataInputX to show that both sides agree. Table-driven cases each start from a
 * fresh writer, so one case cannot affect the next, and SCOPED_TRACE names the failing one.
 * Further tests cover the limits of each form, the state left behind by a refused write, the frame
 * headers, and the ownership of bytes after growth, taking, resetting and moving.
 */
#include "common/io/data_output_x.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/test_hex.h"
#include "common/util/error.h"

namespace common::io {
namespace {

using ::testing::HasSubstr;

// The hex is compared as text, so it must have the exact shape ToHex produces: upper case, one
// blank between bytes, none at the ends.
struct WriteCase {
  const char* name;
  std::function<void(DataOutputX&)> write;
  const char* hex;
};

void ExpectWrites(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataOutputX out;
    c.write(out);
    EXPECT_EQ(ToHex(out.ToByteArray()), c.hex);
    // Size is checked against the parsed hex rather than against ToByteArray, whose length comes
    // from the same len_.
    EXPECT_EQ(out.Size(), static_cast<int64_t>(FromHex(c.hex).size()));
  }
}

// Negative inputs show that the narrow forms keep the low bytes of the two's complement. For
// example, -549755813888 is -2^39, whose low 40 bits are 80 00 00 00 00.
TEST(DataOutputX, WritesFixedWidthFormsBigEndian) {
  ExpectWrites({
      {"byte", [](DataOutputX& o) { o.WriteByte(0xAB); }, "AB"},
      {"bool true", [](DataOutputX& o) { o.WriteBool(true); }, "01"},
      {"bool false", [](DataOutputX& o) { o.WriteBool(false); }, "00"},
      {"short", [](DataOutputX& o) { o.WriteShort(-2); }, "FF FE"},
      {"ushort", [](DataOutputX& o) { o.WriteUShort(0x8001); }, "80 01"},
      {"int3 keeps low 24 bits", [](DataOutputX& o) { o.WriteInt3(0x12345678); }, "34 56 78"},
      {"int3 negative", [](DataOutputX& o) { o.WriteInt3(-2); }, "FF FF FE"},
      {"int", [](DataOutputX& o) { o.WriteInt(0x01020304); }, "01 02 03 04"},
      {"long5 keeps low 40 bits", [](DataOutputX& o) { o.WriteLong5(-549755813888); },
       "80 00 00 00 00"},
      {"long", [](DataOutputX& o) { o.WriteLong(-2); }, "FF FF FF FF FF FF FF FE"},
      {"float", [](DataOutputX& o) { o.WriteFloat(1.5f); }, "3F C0 00 00"},
      {"float NaN payload kept",
       [](DataOutputX& o) { o.WriteFloat(std::bit_cast<float>(uint32_t{0x7FC00001})); },
       "7F C0 00 01"},
      {"double", [](DataOutputX& o) { o.WriteDouble(-2.0); }, "C0 00 00 00 00 00 00 00"},
      {"chained", [](DataOutputX& o) { o.WriteByte(1).WriteShort(2).WriteDecimal(3); },
       "01 00 02 01 03"},
  });
}

// Covers the four ways to write bytes (own one-byte length, four-byte length, two-byte length,
// none) and the arrays. Empty input still produces its length or count, except for the raw forms,
// which append nothing.
TEST(DataOutputX, WritesByteStringsTextsAndArrays) {
  const Bytes two = {0x61, 0x62};
  const Bytes five = {1, 2, 3, 4, 5};
  ExpectWrites({
      {"text", [](DataOutputX& o) { o.WriteText("ab"); }, "02 61 62"},
      {"empty text", [](DataOutputX& o) { o.WriteText(""); }, "00"},
      {"empty blob", [](DataOutputX& o) { o.WriteBlob({}); }, "00"},
      {"int-length bytes", [&](DataOutputX& o) { o.WriteIntBytes(two); }, "00 00 00 02 61 62"},
      {"int-length empty", [](DataOutputX& o) { o.WriteIntBytes({}); }, "00 00 00 00"},
      {"short-length bytes", [&](DataOutputX& o) { o.WriteShortBytes(two); }, "00 02 61 62"},
      {"short-length text", [](DataOutputX& o) { o.WriteTextShortLength("ab"); }, "00 02 61 62"},
      {"raw bytes", [&](DataOutputX& o) { o.WriteBytes(two); }, "61 62"},
      {"range of bytes", [&](DataOutputX& o) { o.Write(five, 1, 3); }, "02 03 04"},
      {"empty range at end", [&](DataOutputX& o) { o.Write(five, 5, 0); }, ""},
      {"shorts",
       [](DataOutputX& o) {
         // The temporary vector lives until the end of the full expression, long enough for the
         // span that refers to it.
         o.WriteShortArray(std::vector<int16_t>{1, -1});
       },
       "00 02 00 01 FF FF"},
      {"ints", [](DataOutputX& o) { o.WriteIntArray(std::vector<int32_t>{-1}); },
       "00 01 FF FF FF FF"},
      {"longs", [](DataOutputX& o) { o.WriteLongArray(std::vector<int64_t>{1}); },
       "00 01 00 00 00 00 00 00 00 01"},
      {"floats", [](DataOutputX& o) { o.WriteFloatArray(std::vector<float>{1.5f}); },
       "00 01 3F C0 00 00"},
      {"doubles", [](DataOutputX& o) { o.WriteDoubleArray(std::vector<double>{-2.0}); },
       "00 01 C0 00 00 00 00 00 00 00"},
      {"texts",
       [](DataOutputX& o) {
         // Text elements carry their own lengths: after the count 00 02, "a" becomes 01 61 and the
         // empty text a single 00.
         o.WriteTextArray(std::vector<std::string>{"a", ""});
       },
       "00 02 01 61 00"},
      {"absent texts", [](DataOutputX& o) { o.WriteTextArray({}); }, "00 00"},
      {"absent ints", [](DataOutputX& o) { o.WriteIntArray({}); }, "00 00"},
  });
}

// The values sit on both sides of the width limits. 127 fits one byte, but 128 needs 00 80,
// because a lone 80 would read back as -128. 549755813888 is 2^39 and needs 41 bits with its sign,
// which makes six bytes, so the writer goes straight to type 8.
TEST(DataOutputX, WriteDecimalVectors) {
  struct Case {
    int64_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {127, "01 7F"},
      {-128, "01 80"},
      {128, "02 00 80"},
      {-129, "02 FF 7F"},
      {32768, "03 00 80 00"},
      {-8388608, "03 80 00 00"},
      {8388608, "04 00 80 00 00"},
      {2147483648, "05 00 80 00 00 00"},
      {549755813887, "05 7F FF FF FF FF"},
      {549755813888, "08 00 00 00 80 00 00 00 00"},
      {-549755813888, "05 80 00 00 00 00"},
      {-1, "01 FF"},
      {std::numeric_limits<int64_t>::max(), "08 7F FF FF FF FF FF FF FF"},
      {std::numeric_limits<int64_t>::min(), "08 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    DataOutputX out;
    out.WriteDecimal(c.v);
    EXPECT_EQ(ToHex(out.ToByteArray()), c.hex);
    DataInputX in(out.ToByteArray());
    EXPECT_EQ(in.ReadDecimal(), c.v);
    // Nothing left over means the reader consumed as many value bytes as the type byte announced.
    EXPECT_EQ(in.Available(), 0);
  }
}

// Other records use the type bytes 6, 7 and 9 and above as markers, so the writer must keep to
// the shortest of 0 to 5 and 8 at every range boundary.
TEST(DataOutputX, WriteDecimalTakesTheShortestTypeAtEveryBoundary) {
  std::vector<int64_t> values = {std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max()};
  // Stops at 62 because 2^63 does not fit int64_t. Each power contributes itself, its lower
  // neighbour and the negatives around it; k = 0 gives 1, 0, -1 and -2, so zero is covered too.
  for (int k = 0; k < 63; ++k) {
    int64_t p = int64_t{1} << k;
    values.insert(values.end(), {p, p - 1, -p, -p - 1});
  }
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    int expected_type = 8;
    // Counting down lets the narrowest matching width win. For 128, widths 5 to 2 match, but width
    // 1 has the limit 128 and needs v below it, so the result is 2.
    for (int t = 5; t >= 1; --t) {
      int64_t limit = int64_t{1} << (8 * t - 1);
      if (v >= -limit && v < limit) expected_type = t;
    }
    // Zero also fits width 1, so its special type with no value bytes has to be set after the
    // loop.
    if (v == 0) expected_type = 0;
    DataOutputX out;
    out.WriteDecimal(v);
    auto bytes = out.ToByteArray();
    // An assertion rather than an expectation, since bytes[0] below must not be read from an empty
    // span.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], expected_type);
    EXPECT_EQ(bytes.size(), size_t(1 + expected_type));
    DataInputX in(bytes);
    EXPECT_EQ(in.ReadDecimal(), v);
  }
}

// 253 is the longest length that is its own prefix, as 254 and 255 serve as markers. 65535 is the
// last length that fits two bytes, and 65536 the first to need four.
TEST(DataOutputX, WriteBlobPrefixByLength) {
  struct Case {
    size_t n;
    const char* prefix;
  } cases[] = {
      {1, "01"},
      {253, "FD"},
      {254, "FF 00 FE"},
      {255, "FF 00 FF"},
      {65535, "FF FF FF"},
      {65536, "FE 00 01 00 00"},
      {1 << 20, "FE 00 10 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes blob(c.n);
    // 7 is odd, so the pattern repeats only every 256 bytes, and a copy shifted by a few bytes
    // would not compare equal.
    for (size_t i = 0; i < c.n; ++i) blob[i] = static_cast<uint8_t>(i * 7);
    DataOutputX out;
    out.WriteBlob(blob);
    size_t prefix_len = FromHex(c.prefix).size();
    // Must stop the test on a mismatch, because first(prefix_len) requires at least that many
    // bytes.
    ASSERT_EQ(out.ToByteArray().size(), prefix_len + c.n);
    EXPECT_EQ(ToHex(out.ToByteArray().first(prefix_len)), c.prefix);
    DataInputX in(out.ToByteArray());
    EXPECT_EQ(in.ReadBlob(), blob);
    EXPECT_EQ(in.Available(), 0);
  }
}

// Each input is just past a limit: 32768 elements, 65536 bytes or 2^31 bytes. Both the exception
// text and the untouched buffer are checked, and the largest permitted array is written at the end
// for contrast.
TEST(DataOutputX, RefusesCountsAndLengthsBeyondTheirForm) {
  const std::vector<int16_t> shorts(32768);
  const std::vector<int32_t> ints(32768);
  const std::vector<int64_t> longs(32768);
  const std::vector<float> floats(32768);
  const std::vector<double> doubles(32768);
  const std::vector<std::string> texts(32768);
  const Bytes long_bytes(65536);
  const std::string long_text(65536, 'x');
  // Address space only: the writer must refuse these before it reads a byte of them.
  const size_t huge = (size_t{1} << 31);
  // Read-only anonymous pages with MAP_NORESERVE take up address range without 2 GiB of memory
  // behind them, as long as nobody touches them.
  void* map = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const std::span<const uint8_t> huge_bytes(static_cast<const uint8_t*>(map), huge);
  const std::string_view huge_text(static_cast<const char*>(map), huge);

  // The two range cases reach different halves of Write's check: start 65530 leaves only 6 of the
  // 7 bytes asked for, while start 65537 is already past the end although it asks for none.
  struct Case {
    const char* name;
    std::function<void(DataOutputX&)> write;
    const char* message;
  } cases[] = {
      {"shorts", [&](DataOutputX& o) { o.WriteShortArray(shorts); }, "array of 32768 elements"},
      {"ints", [&](DataOutputX& o) { o.WriteIntArray(ints); }, "array of 32768 elements"},
      {"longs", [&](DataOutputX& o) { o.WriteLongArray(longs); }, "array of 32768 elements"},
      {"floats", [&](DataOutputX& o) { o.WriteFloatArray(floats); }, "array of 32768 elements"},
      {"doubles", [&](DataOutputX& o) { o.WriteDoubleArray(doubles); }, "array of 32768 elements"},
      {"texts", [&](DataOutputX& o) { o.WriteTextArray(texts); }, "array of 32768 elements"},
      {"short bytes", [&](DataOutputX& o) { o.WriteShortBytes(long_bytes); }, "65536 bytes"},
      {"short text", [&](DataOutputX& o) { o.WriteTextShortLength(long_text); }, "65536 bytes"},
      {"blob", [&](DataOutputX& o) { o.WriteBlob(huge_bytes); }, "2147483648 bytes"},
      {"text", [&](DataOutputX& o) { o.WriteText(huge_text); }, "2147483648 bytes"},
      {"int bytes", [&](DataOutputX& o) { o.WriteIntBytes(huge_bytes); }, "2147483648 bytes"},
      {"range", [&](DataOutputX& o) { o.Write(long_bytes, 65530, 7); }, "lies outside"},
      {"range start", [&](DataOutputX& o) { o.Write(long_bytes, 65537, 0); }, "lies outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataOutputX out;
    // A byte written beforehand shows that a refused write keeps earlier output and adds nothing,
    // not even a count or length prefix.
    out.WriteByte(7);
    try {
      c.write(out);
      // Reached only when the write returned normally. It records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const util::Exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(ToHex(out.ToByteArray()), "07");
  }
  // Has to wait until the loop is done, since huge_bytes and huge_text point into the mapping.
  munmap(map, huge);

  // 32767 elements are still accepted: two count bytes, 7F FF, followed by four bytes for each
  // int.
  DataOutputX out;
  out.WriteIntArray(std::vector<int32_t>(32767, 1));
  EXPECT_EQ(out.Size(), 2 + 4 * 32767);
  EXPECT_EQ(ToHex(out.ToByteArray().first(2)), "7F FF");
}

// The body AA BB is written first in each case and must end up last, behind 18 header bytes and
// its length 00 00 00 02. The value -1 fills its whole field with FF, which shows the field's
// width and position.
TEST(DataOutputX, HeaderWrappersPutTheBodyBehindTheHeader) {
  struct Case {
    const char* name;
    std::function<void(DataOutputX&)> wrap;
    const char* hex;
  } cases[] = {
      {"header", [](DataOutputX& o) { o.WriteHeader(1, 2, 3, -1); },
       "01 02 00 00 00 00 00 00 00 03 FF FF FF FF FF FF FF FF 00 00 00 02 AA BB"},
      {"one-way", [](DataOutputX& o) { o.WriteOneWayHeader(10, 0, 3, -1); },
       "0A 00 00 00 00 00 00 00 00 03 FF FF FF FF FF FF FF FF 00 00 00 02 AA BB"},
      {"secure", [](DataOutputX& o) { o.WriteSecureHeader(1, 2, 3, 4, -1); },
       "01 02 00 00 00 00 00 00 00 03 00 00 00 04 FF FF FF FF 00 00 00 02 AA BB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataOutputX out;
    out.WriteByte(0xAA).WriteByte(0xBB);
    c.wrap(out);
    EXPECT_EQ(ToHex(out.ToByteArray()), c.hex);
  }

  // Without a body the length is still written, as zero: 18 header bytes plus 4 give 22.
  DataOutputX empty;
  empty.WriteSecureHeader(1, 2, 0, 0, 0);
  EXPECT_EQ(ToHex(empty.ToByteArray().last(4)), "00 00 00 00");
  EXPECT_EQ(empty.Size(), 22);
}

// Follows one writer through copying, growth, taking, resetting and moving. After the last three
// it must be empty and usable again.
TEST(DataOutputX, OwnedBytesOutliveLaterWrites) {
  DataOutputX out;
  out.WriteInt(1);
  // A copy, because a view from ToByteArray would dangle once the loop below makes the buffer
  // grow.
  Bytes copy = out.ToBytes();
  for (int i = 0; i < 1000; ++i) out.WriteLong(i);  // forces the buffer to move
  EXPECT_EQ(ToHex(copy), "00 00 00 01");
  EXPECT_EQ(out.Size(), 4 + 8 * 1000);

  Bytes taken = out.TakeBytes();
  EXPECT_EQ(taken.size(), size_t(4 + 8 * 1000));
  EXPECT_EQ(out.Size(), 0);
  // Writing after TakeBytes shows that buffer and length were reset together: the byte lands at
  // offset 0 of a newly grown buffer.
  out.WriteByte(9);
  EXPECT_EQ(ToHex(out.ToByteArray()), "09");
  out.Reset();
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(ToHex(out.ToByteArray()), "");

  out.WriteInt(5);
  DataOutputX moved = std::move(out);
  EXPECT_EQ(ToHex(moved.ToByteArray()), "00 00 00 05");
  // The long starts at offset 0, not behind the four bytes of the int that moved away, because the
  // move also zeroes the source's length.
  out.WriteLong(6);  // NOLINT(bugprone-use-after-move): a moved-from writer is empty
  EXPECT_EQ(ToHex(out.ToByteArray()), "00 00 00 00 00 00 00 06");
}

}  // namespace
}  // namespace common::io
