/*
 * Checks what DataInputX returns, what it raises and how much input it leaves, mostly through
 * tables of small hex inputs. ExpectReads gives each row a fresh reader, and Attempt turns the
 * result or the error into one string, so successes and failures share a table. Tests that depend
 * on state carried between calls, such as repeated reads at the end or a full round trip through
 * DataOutputX, keep one reader and query it directly. Rows run under the shared policy unless a
 * test passes its own.
 */
#include "common/io/data_input_x.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/io/data_output_x.h"
#include "common/io/test_hex.h"
#include "common/util/error.h"

namespace common::io {
namespace {

// A read under test, rendered as text so that one table holds every result type.
using Read = std::function<std::string(DataInputX&)>;

template <typename T>
std::string Join(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i != 0) out += ",";
    if constexpr (std::is_same_v<T, std::string>) {
      out += v[i];
    } else {
      out += std::to_string(v[i]);
    }
  }
  return out + "]";
}

// Widening to int64_t makes a byte print as a number and a bool as 0 or 1, and it holds the full
// unsigned 32-bit range, up to 4294967295.
std::string Str(int64_t v) { return std::to_string(v); }

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The prefix comes on top of n: Repeat("FF FF", 65535, 'x') is 65537 bytes long, two for the
// length and the rest for the content.
Bytes Repeat(const char* hex_prefix, size_t n, uint8_t fill) {
  Bytes b = FromHex(hex_prefix);
  b.insert(b.end(), n, fill);
  return b;
}

// The error text of the read, or "ok: " and its result.
std::string Attempt(DataInputX& in, const Read& read) {
  // The "ok: " prefix keeps an empty result apart from an error with an empty message. Exceptions
  // of other types pass through and fail the test.
  try {
    return "ok: " + read(in);
  } catch (const util::Exception& e) {
    return e.what();
  }
}

struct ReadCase {
  const char* name;
  Bytes input;
  Read read;
  std::string want;
  // The default of 0 means that a row which doesn't set it also asserts that the whole input was
  // consumed.
  int64_t left = 0;  // bytes the read leaves unread
};

void ExpectReads(const std::vector<ReadCase>& cases, const ReadPolicy& policy = kSharedReadPolicy) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader per row keeps one row's position or failure from affecting the next.
    DataInputX in(c.input, policy);
    EXPECT_EQ(Attempt(in, c.read), c.want);
    // This is checked after a failed read too, which pins down how far the reader advanced before
    // raising: usually past the length prefix but not into the content.
    EXPECT_EQ(in.Available(), c.left);
  }
}

// Most integer inputs have the top bit set, since that is where signed and unsigned forms differ:
// FF FE is -2 as a short and 65534 as an unsigned short. In little-endian order 01 80 is 0x8001,
// giving 32769 or -32767. The 5-byte form sign-extends from bit 39, so 80 00 00 00 00 is -2^39.
TEST(DataInputX, ReadsFixedWidthForms) {
  ExpectReads({
      {"byte unsigned", FromHex("FF"), [](auto& in) { return Str(in.ReadByte()); }, "ok: 255"},
      {"bool 01", FromHex("01"), [](auto& in) { return Str(in.ReadBool()); }, "ok: 1"},
      {"bool 02 is false", FromHex("02"), [](auto& in) { return Str(in.ReadBool()); }, "ok: 0"},
      {"short", FromHex("FF FE"), [](auto& in) { return Str(in.ReadShort()); }, "ok: -2"},
      {"ushort", FromHex("FF FE"), [](auto& in) { return Str(in.ReadUShort()); }, "ok: 65534"},
      {"unsigned short", FromHex("80 00"), [](auto& in) { return Str(in.ReadUnsignedShort()); },
       "ok: 32768"},
      {"short little", FromHex("01 80"), [](auto& in) { return Str(in.ReadShortLittle()); },
       "ok: -32767"},
      {"ushort little", FromHex("01 80"),
       [](auto& in) { return Str(in.ReadUnsignedShortLittle()); }, "ok: 32769"},
      {"int3", FromHex("FF FF FE"), [](auto& in) { return Str(in.ReadInt3()); }, "ok: -2"},
      {"int3 positive", FromHex("7F FF FF"), [](auto& in) { return Str(in.ReadInt3()); },
       "ok: 8388607"},
      {"int", FromHex("80 00 00 00"), [](auto& in) { return Str(in.ReadInt()); },
       "ok: -2147483648"},
      {"unsigned int", FromHex("FF FF FF FF"), [](auto& in) { return Str(in.ReadUnsignedInt()); },
       "ok: 4294967295"},
      {"int little", FromHex("01 00 00 80"), [](auto& in) { return Str(in.ReadIntLittle()); },
       "ok: -2147483647"},
      {"uint little", FromHex("01 00 00 80"), [](auto& in) { return Str(in.ReadUintLittle()); },
       "ok: 2147483649"},
      {"long5", FromHex("80 00 00 00 00"), [](auto& in) { return Str(in.ReadLong5()); },
       "ok: -549755813888"},
      {"long", FromHex("80 00 00 00 00 00 00 01"), [](auto& in) { return Str(in.ReadLong()); },
       "ok: -9223372036854775807"},
      {"float", FromHex("3F C0 00 00"), [](auto& in) { return std::to_string(in.ReadFloat()); },
       "ok: 1.500000"},
      {"double", FromHex("C0 00 00 00 00 00 00 00"),
       [](auto& in) { return std::to_string(in.ReadDouble()); }, "ok: -2.000000"},
  });
}

// The type byte is the number of big-endian, sign-extended value bytes that follow, except that 6,
// 7 and anything above 8 also read 8. A reader that took 6 or 7 literally would leave bytes behind
// and fail on the unread count. In "02 FF 7F" the two bytes FF 7F give -129.
TEST(DataInputX, ReadsDecimalsOfEveryTypeByte) {
  // ReadDecimalLen takes the length from its caller, so one row reads the type byte first and the
  // others pass a length with no type byte in the input.
  ExpectReads({
      {"type 0", FromHex("00"), [](auto& in) { return Str(in.ReadDecimal()); }, "ok: 0"},
      {"type 1", FromHex("01 80"), [](auto& in) { return Str(in.ReadDecimal()); }, "ok: -128"},
      {"type 3", FromHex("03 80 00 00"), [](auto& in) { return Str(in.ReadDecimal()); },
       "ok: -8388608"},
      {"type 5", FromHex("05 00 80 00 00 00"), [](auto& in) { return Str(in.ReadDecimal()); },
       "ok: 2147483648"},
      {"type 6 reads 8 bytes", FromHex("06 00 00 00 00 00 00 01 00"),
       [](auto& in) { return Str(in.ReadDecimal()); }, "ok: 256"},
      {"type 7 reads 8 bytes", FromHex("07 FF FF FF FF FF FF FF FF"),
       [](auto& in) { return Str(in.ReadDecimal()); }, "ok: -1"},
      {"type FF reads 8 bytes", FromHex("FF 00 00 00 80 00 00 00 00"),
       [](auto& in) { return Str(in.ReadDecimal()); }, "ok: 549755813888"},
      {"short input takes the slow path", FromHex("02 FF 7F"),
       [](auto& in) { return Str(in.ReadDecimal()); }, "ok: -129"},
      {"ReadDecimalLen after the type byte", FromHex("04 FF FF FF FE"),
       [](auto& in) { return Str(in.ReadDecimalLen(in.ReadByte())); }, "ok: -2"},
      {"ReadDecimalLen of 9", FromHex("00 00 00 00 00 00 00 09"),
       [](auto& in) { return Str(in.ReadDecimalLen(9)); }, "ok: 9"},
      {"ReadDecimalLen of 0 reads nothing", FromHex("55"),
       [](auto& in) { return Str(in.ReadDecimalLen(0)); }, "ok: 0", 1},
  });
}

// A blob or text length is one byte when small, FF plus two bytes, or FE plus four bytes, and a
// longer prefix is accepted even for a length of 2. Short-length strings read FF FF as 65535,
// whereas the array forms treat their 16-bit count as signed.
TEST(DataInputX, ReadsByteStringsTextsAndArrays) {
  // Decimal arrays store the count itself as a decimal: "01 02 01 05 02 01 00" is count 2, then 5,
  // then 256. The int variant keeps the low half of each value, so 2^32 + 2 becomes 2.
  ExpectReads({
      {"text", FromHex("02 61 62"), [](auto& in) { return in.ReadText(); }, "ok: ab"},
      {"empty text", FromHex("00"), [](auto& in) { return in.ReadText(); }, "ok: "},
      {"blob with long prefix for a short length", FromHex("FF 00 02 61 62"),
       [](auto& in) { return Text(in.ReadBlob()); }, "ok: ab"},
      {"blob with int prefix for a short length", FromHex("FE 00 00 00 02 61 62"),
       [](auto& in) { return Text(in.ReadBlob()); }, "ok: ab"},
      {"int-length bytes", FromHex("00 00 00 02 61 62"),
       [](auto& in) { return Text(in.ReadIntBytes()); }, "ok: ab"},
      {"int-length empty", FromHex("00 00 00 00"), [](auto& in) { return Text(in.ReadIntBytes()); },
       "ok: "},
      {"short-length length is unsigned", Repeat("FF FF", 65535, 'x'),
       [](auto& in) { return Str(in.ReadShortBytes().size()); }, "ok: 65535"},
      {"short-length text", FromHex("00 02 61 62"),
       [](auto& in) { return in.ReadTextShortLength(); }, "ok: ab"},
      {"raw bytes", FromHex("61 62 63"), [](auto& in) { return Text(in.ReadBytes(2)); }, "ok: ab",
       1},
      {"shorts", FromHex("00 02 00 01 FF FF"), [](auto& in) { return Join(in.ReadShortArray()); },
       "ok: [1,-1]"},
      {"ints", FromHex("00 01 FF FF FF FE"), [](auto& in) { return Join(in.ReadIntArray()); },
       "ok: [-2]"},
      {"longs", FromHex("00 01 00 00 00 00 00 00 01 00"),
       [](auto& in) { return Join(in.ReadLongArray()); }, "ok: [256]"},
      {"floats", FromHex("00 01 3F C0 00 00"), [](auto& in) { return Join(in.ReadFloatArray()); },
       "ok: [1.500000]"},
      {"doubles", FromHex("00 01 C0 00 00 00 00 00 00 00"),
       [](auto& in) { return Join(in.ReadDoubleArray()); }, "ok: [-2.000000]"},
      {"texts", FromHex("00 02 01 61 00"), [](auto& in) { return Join(in.ReadTextArray()); },
       "ok: [a,]"},
      {"empty texts", FromHex("00 00"), [](auto& in) { return Join(in.ReadTextArray()); },
       "ok: []"},
      {"decimals", FromHex("01 02 01 05 02 01 00"),
       [](auto& in) { return Join(in.ReadDecimalArray()); }, "ok: [5,256]"},
      {"decimals as int keep the low 32 bits", FromHex("01 01 08 00 00 00 01 00 00 00 02"),
       [](auto& in) { return Join(in.ReadDecimalArrayInt()); }, "ok: [2]"},
      {"empty decimals", FromHex("00"), [](auto& in) { return Join(in.ReadDecimalArray()); },
       "ok: []"},
  });
}

// A number that begins inside the input but runs past its end gets zeros for the missing low
// bytes. Only a read that starts with nothing left raises.
TEST(DataInputX, NumberStraddlingTheEndIsZeroFilledThenTheEndRaises) {
  const Bytes input = FromHex("00 00 01");
  DataInputX in(input);
  // The three bytes are completed to 00 00 01 00, which is 256, and the input is now used up.
  EXPECT_EQ(in.ReadInt(), 256);
  EXPECT_EQ(Attempt(in, [](auto& r) { return Str(r.ReadByte()); }),
            "QX003-01 Read Error size=1, err=EOF, ");
  // A zero-length read succeeds even at the end, because it asks for nothing.
  EXPECT_TRUE(in.ReadBytes(0).empty());
  EXPECT_EQ(Attempt(in, [](auto& r) { return Str(r.ReadInt()); }),
            "QX003-01 Read Error size=4, err=EOF, ");
  EXPECT_EQ(in.Position(), 3);
  // Offset adds up the requested sizes, including those of the two reads that raised, and so
  // reaches 9 while Position stays at 3.
  EXPECT_EQ(in.Offset(), 4 + 1 + 0 + 4);

  // The same filling applies inside compound reads. The blob prefix FF 01 becomes length 0x0100,
  // so the read that then fails asks for 256 bytes. The last array element, 02, becomes
  // 0x02000000, or 33554432.
  ExpectReads({
      {"long", FromHex("01 02"), [](auto& in) { return Str(in.ReadLong()); },
       "ok: 72620543991349248"},
      {"decimal value bytes", FromHex("02 01"), [](auto& in) { return Str(in.ReadDecimal()); },
       "ok: 256"},
      {"blob prefix of a long length", FromHex("FF 01"),
       [](auto& in) { return Str(in.ReadBlob().size()); },
       "QX003-01 Read Error size=256, err=EOF, "},
      {"fixed-width raw bytes", FromHex("0A 01"), [](auto& in) { return ToHex(in.ReadBytes(4)); },
       "ok: 0A 01 00 00"},
      {"last array element", FromHex("00 02 00 00 00 01 02"),
       [](auto& in) { return Join(in.ReadIntArray()); }, "ok: [1,33554432]"},
  });
}

// Compound reads fail on their first part, so the size reported is that of the prefix or count: 4
// for int-length bytes, 2 for a text array, 1 for a decimal array. A raw read reports its full
// length, even 300, because the end of input is reported ahead of a length that is too large.
TEST(DataInputX, ReadAtTheEndRaisesWithTheRequestedSize) {
  const std::vector<std::pair<Read, int>> reads = {
      {[](auto& in) { return Str(in.ReadByte()); }, 1},
      {[](auto& in) { return Str(in.ReadBool()); }, 1},
      {[](auto& in) { return Str(in.ReadShort()); }, 2},
      {[](auto& in) { return Str(in.ReadUnsignedShortLittle()); }, 2},
      {[](auto& in) { return Str(in.ReadInt3()); }, 3},
      {[](auto& in) { return Str(in.ReadInt()); }, 4},
      {[](auto& in) { return Str(in.ReadUintLittle()); }, 4},
      {[](auto& in) { return Str(in.ReadFloat()); }, 4},
      {[](auto& in) { return Str(in.ReadLong5()); }, 5},
      {[](auto& in) { return Str(in.ReadLong()); }, 8},
      {[](auto& in) { return Str(in.ReadDouble()); }, 8},
      {[](auto& in) { return Str(in.ReadDecimal()); }, 1},
      {[](auto& in) { return in.ReadText(); }, 1},
      {[](auto& in) { return Text(in.ReadBlob()); }, 1},
      {[](auto& in) { return Text(in.ReadIntBytes()); }, 4},
      {[](auto& in) { return Text(in.ReadShortBytes()); }, 2},
      {[](auto& in) { return Join(in.ReadTextArray()); }, 2},
      {[](auto& in) { return Join(in.ReadDecimalArray()); }, 1},
      {[](auto& in) { return Text(in.ReadBytes(3)); }, 3},
      {[](auto& in) { return Text(in.ReadBytes(300)); }, 300},
  };
  for (size_t i = 0; i < reads.size(); ++i) {
    // These rows have no names, so the index is what identifies a failing one.
    SCOPED_TRACE(i);
    const std::string want =
        "QX003-01 Read Error size=" + std::to_string(reads[i].second) + ", err=EOF, ";
    Bytes empty;
    DataInputX in(empty);
    EXPECT_EQ(Attempt(in, reads[i].first), want);
    EXPECT_EQ(Attempt(in, reads[i].first), want);  // stays exhausted
  }
}

// A string length is compared with the bytes left before any content is read, so the content
// remains unread after the error. Array counts are refused up front only when negative; a count
// that is too large fails at the first element that starts past the end.
TEST(DataInputX, MalformedLengthsAndCountsRaiseBeforeReserving) {
  // With count 7F FF and five bytes of data, the first int is 1, the second is filled up from a
  // single byte, and the third raises with size=4. The decimal count of 2^63 - 1 shows that a
  // count can't be reserved as given: std::vector would throw std::length_error, which Attempt
  // doesn't catch.
  ExpectReads({
      {"blob longer than the input", FromHex("05 61 62"),
       [](auto& in) { return Text(in.ReadBlob()); },
       "QX003-01 Read Error size=5, err=length beyond the 2 bytes left, ", 2},
      {"blob claiming 2 GiB", FromHex("FE 7F FF FF FF 00"),
       [](auto& in) { return Text(in.ReadBlob()); },
       "QX003-01 Read Error size=2147483647, err=length beyond the 1 bytes left, ", 1},
      {"negative blob length", FromHex("FE 80 00 00 00 00"),
       [](auto& in) { return Text(in.ReadBlob()); },
       "QX003-01 Read Error size=-2147483648, err=negative length, ", 1},
      {"negative int length", FromHex("FF FF FF FF"),
       [](auto& in) { return Text(in.ReadIntBytes()); },
       "QX003-01 Read Error size=-1, err=negative length, "},
      {"int length claiming 2 GiB", FromHex("7F FF FF FF 00"),
       [](auto& in) { return Text(in.ReadIntBytes()); },
       "QX003-01 Read Error size=2147483647, err=length beyond the 1 bytes left, ", 1},
      {"short length beyond the input", FromHex("FF FF 61"),
       [](auto& in) { return Text(in.ReadShortBytes()); },
       "QX003-01 Read Error size=65535, err=length beyond the 1 bytes left, ", 1},
      {"short length of a few bytes beyond the input", FromHex("00 08 61 62"),
       [](auto& in) { return Text(in.ReadShortBytes()); },
       "QX003-01 Read Error size=8, err=length beyond the 2 bytes left, ", 2},
      {"int length of a few bytes beyond the input", FromHex("00 00 00 04 61"),
       [](auto& in) { return Text(in.ReadIntBytesLimit(10)); },
       "QX003-01 Read Error size=4, err=length beyond the 1 bytes left, ", 1},
      {"negative raw length", FromHex("00"), [](auto& in) { return Text(in.ReadBytes(-1)); },
       "QX003-01 Read Error size=-1, err=negative length, ", 1},
      {"raw length over 8 beyond the input", FromHex("00 00 00 00 00 00 00 00"),
       [](auto& in) { return Text(in.ReadBytes(9)); },
       "QX003-01 Read Error size=9, err=length beyond the 8 bytes left, ", 8},
      {"negative short count", FromHex("FF FF"), [](auto& in) { return Join(in.ReadShortArray()); },
       "QX003-01 Read Error size=-1, err=negative count, "},
      {"negative text count", FromHex("80 00"), [](auto& in) { return Join(in.ReadTextArray()); },
       "QX003-01 Read Error size=-32768, err=negative count, "},
      {"negative decimal count", FromHex("01 FF"),
       [](auto& in) { return Join(in.ReadDecimalArrayInt()); },
       "QX003-01 Read Error size=-1, err=negative count, "},
      {"int count beyond the input", FromHex("7F FF 00 00 00 01 00"),
       [](auto& in) { return Join(in.ReadIntArray()); }, "QX003-01 Read Error size=4, err=EOF, "},
      {"text count beyond the input", FromHex("00 03 01 61 00"),
       [](auto& in) { return Join(in.ReadTextArray()); }, "QX003-01 Read Error size=1, err=EOF, "},
      {"decimal count beyond the input", FromHex("08 7F FF FF FF FF FF FF FF 00"),
       [](auto& in) { return Join(in.ReadDecimalArray()); },
       "QX003-01 Read Error size=1, err=EOF, "},
  });
}

// The maximum is inclusive, so with 10 a length of 10 is read and 11 is refused. A negative length
// gets the same overflow message here, not the "negative length" error of ReadIntBytes.
TEST(DataInputX, ReadIntBytesLimitRefusesLengthsOutsideZeroToMax) {
  struct Case {
    const char* hex;
    // Cut down to 32 bits, a maximum of 2^32 would be 0 and refuse the length of 1 in the last
    // row.
    int64_t max;
    std::string want;
  } cases[] = {
      {"00 00 00 0B 00 00 00 00 00 00 00 00 00 00 00", 10,
       "read byte is overflowed max:10 len: 11"},
      {"00 00 00 0A 30 31 32 33 34 35 36 37 38 39", 10, "ok: 0123456789"},
      {"FF FF FF FF 00", 10, "read byte is overflowed max:10 len: -1"},
      {"00 00 00 00", 0, "ok: "},
      // The whole maximum counts, also above 32 bits.
      {"00 00 00 01 41", int64_t{1} << 32, "ok: A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes input = FromHex(c.hex);
    DataInputX in(input);
    EXPECT_EQ(Attempt(in, [&](auto& r) { return Text(r.ReadIntBytesLimit(c.max)); }), c.want);
    if (c.want.starts_with("read byte")) {
      // Four bytes is just the length prefix, so a caller that catches the error finds the reader
      // at the start of the content.
      EXPECT_EQ(in.Position(), 4);  // nothing of the string is read
    }
  }
}

TEST(DataInputX, PolicyDecidesEndOfInputAndLimits) {
  // Under this policy the end-of-input error carries no size. Strings may run past the input, so
  // 05 61 62 yields five bytes with three zeros, and max_read takes over as the limit: FF 10 01
  // asks for 4097 and is refused.
  ReadPolicy without_size;
  without_size.at_end = ReadPolicy::AtEnd::kRaiseWithoutSize;
  without_size.zero_fill_strings = true;
  without_size.max_read = 4096;
  ExpectReads(
      {
          {"end of input", FromHex(""), [](auto& in) { return Str(in.ReadInt()); },
           "QX003-01 Read Error err=EOF, "},
          {"blob past the end is zero-filled", FromHex("05 61 62"),
           [](auto& in) { return ToHex(in.ReadBlob()); }, "ok: 61 62 00 00 00"},
          {"blob over the maximum", FromHex("FF 10 01"),
           [](auto& in) { return ToHex(in.ReadBlob()); }, "ILLEGAL MEMORY SIZE REQUEST 4097", 0},
      },
      without_size);

  // Here a read that starts at the end gives zero or empty instead of raising. Strings are filled
  // only if some content is present, so a lone prefix of 03 gives an empty blob, not three zeros.
  ReadPolicy lenient;
  lenient.at_end = ReadPolicy::AtEnd::kReturnEmpty;
  lenient.zero_fill_strings = true;
  // This is 20971520 bytes. It also limits decimal arrays at 8 bytes per element, 2621440 in all,
  // which is why a count of 2621441 is refused below.
  lenient.max_read = 0x1400000;
  lenient.max_text_array = 10240;
  // A length of 11 against a limit of 10 now gives an empty result, and its content stays in the
  // input for the next read.
  lenient.raise_beyond_int_bytes_limit = false;
  ExpectReads(
      {
          {"number at the end", FromHex(""), [](auto& in) { return Str(in.ReadLong()); }, "ok: 0"},
          {"decimal at the end", FromHex(""), [](auto& in) { return Str(in.ReadDecimal()); },
           "ok: 0"},
          {"text at the end", FromHex(""), [](auto& in) { return in.ReadText(); }, "ok: "},
          {"raw bytes at the end", FromHex(""), [](auto& in) { return ToHex(in.ReadBytes(4)); },
           "ok: "},
          {"length prefix then the end", FromHex("03"),
           [](auto& in) { return ToHex(in.ReadBlob()); }, "ok: "},
          {"array past the end reads zeros", FromHex("00 02 00 00 00 07"),
           [](auto& in) { return Join(in.ReadIntArray()); }, "ok: [7,0]"},
          {"read over the maximum", Repeat("FE 01 40 00 01", 4, 0),
           [](auto& in) { return ToHex(in.ReadBlob()); }, "ILLEGAL MEMORY SIZE REQUEST 20971521",
           4},
          {"text array over the maximum", FromHex("28 01"),
           [](auto& in) { return Join(in.ReadTextArray()); }, "ILLEGAL MEMORY SIZE REQUEST 10241"},
          {"decimal array over the maximum", FromHex("04 00 28 00 01"),
           [](auto& in) { return Join(in.ReadDecimalArray()); },
           "ILLEGAL MEMORY SIZE REQUEST 2621441"},
          {"int bytes over the limit give empty", FromHex("00 00 00 0B 41"),
           [](auto& in) { return ToHex(in.ReadIntBytesLimit(10)); }, "ok: ", 1},
      },
      lenient);
}

// Values are picked to need the width they are written in: 200 and 60000 exceed the signed ranges,
// and -70000 doesn't fit in 16 bits. The 300-character text is too long for a one-byte length.
TEST(DataInputX, ReadsBackEveryFormTheWriterWrites) {
  const std::string text(300, 'q');
  DataOutputX out;
  out.WriteByte(200).WriteBool(true).WriteShort(-3).WriteUShort(60000).WriteInt3(-70000);
  out.WriteInt(-5).WriteLong5(-1).WriteLong(1234567890123).WriteFloat(0.25f).WriteDouble(1e300);
  out.WriteDecimal(-300).WriteText(text).WriteBlob(Bytes{1, 2}).WriteIntBytes(Bytes{3});
  out.WriteShortBytes(Bytes{4, 5});
  out.WriteTextShortLength("sl");
  out.WriteShortArray(std::vector<int16_t>{-7});
  out.WriteIntArray(std::vector<int32_t>{8, 9});
  out.WriteLongArray(std::vector<int64_t>{-10});
  out.WriteFloatArray(std::vector<float>{2.5f});
  out.WriteDoubleArray(std::vector<double>{-0.5});
  out.WriteTextArray(std::vector<std::string>{"x", text});

  // The encoding of these forms carries no field names or types, so the reads must follow the
  // order of the writes exactly; one skipped or swapped read would shift all that come after it.
  DataInputX in(out.ToByteArray());
  EXPECT_EQ(in.ReadByte(), 200);
  EXPECT_TRUE(in.ReadBool());
  EXPECT_EQ(in.ReadShort(), -3);
  EXPECT_EQ(in.ReadUShort(), 60000);
  EXPECT_EQ(in.ReadInt3(), -70000);
  EXPECT_EQ(in.ReadInt(), -5);
  EXPECT_EQ(in.ReadLong5(), -1);
  EXPECT_EQ(in.ReadLong(), 1234567890123);
  EXPECT_EQ(in.ReadFloat(), 0.25f);
  EXPECT_EQ(in.ReadDouble(), 1e300);
  EXPECT_EQ(in.ReadDecimal(), -300);
  // The target starts with content to show that ReadText replaces it and doesn't append.
  std::string reused = "previous content";
  in.ReadText(reused);
  EXPECT_EQ(reused, text);
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(in.ReadBlob(), (Bytes{1, 2}));
  EXPECT_EQ(in.ReadIntBytes(), Bytes{3});
  EXPECT_EQ(in.ReadShortBytes(), (Bytes{4, 5}));
  EXPECT_EQ(in.ReadTextShortLength(), "sl");
  EXPECT_EQ(in.ReadShortArray(), std::vector<int16_t>{-7});
  EXPECT_EQ(in.ReadIntArray(), (std::vector<int32_t>{8, 9}));
  EXPECT_EQ(in.ReadLongArray(), std::vector<int64_t>{-10});
  EXPECT_EQ(in.ReadFloatArray(), std::vector<float>{2.5f});
  EXPECT_EQ(in.ReadDoubleArray(), std::vector<double>{-0.5});
  EXPECT_EQ(in.ReadTextArray(), (std::vector<std::string>{"x", text}));
  EXPECT_EQ(in.Available(), 0);
  // Offset equals the written size only because no read ran past the end.
  EXPECT_EQ(in.Offset(), out.Size());
}

}  // namespace
}  // namespace common::io
