/*
 * Pins the byte layout of CounterPack1 by comparing written packs with hex text and by reading
 * hand-made bodies, among them older layouts that Write does not produce. UpToMeters supplies the
 * bytes in front of the meter tables, a test appends its own rows, and Zeros fills the rest, since
 * an empty row is made of 00 bytes only. ReadBlob then puts a header in front and reads the
 * result. The fixed offsets hold only while Starttime is 0, so QUORIX.starttime must not be set
 * when they are used.
 */
#include "common/pack/counter_pack1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using ::testing::ElementsAre;
using value::testing::Hex;
using value::testing::ToHex;

// A pack read from a body Blob of these bytes.
std::unique_ptr<CounterPack1> ReadBlob(const io::Bytes& blob) {
  io::DataOutputX out;
  // The qualified call bypasses the CounterPack1 override and writes the header alone, which
  // leaves the Blob free to hold any bytes.
  CounterPack1().AbstractPack::Write(out);
  out.WriteBlob(blob);
  auto p = std::make_unique<CounterPack1>();
  io::DataInputX in(out.ToByteArray());
  p->Read(in);
  return p;
}

// A new pack's Blob, cut at the first meter section (row 19).
io::Bytes UpToMeters() {
  // The 105 below counts Starttime as a single 00 byte; a value from the environment would
  // lengthen the Blob and move the cut into the wrong row.
  io::DataOutputX out;
  CounterPack1().Write(out);
  io::Bytes all = out.TakeBytes();
  // 13 header bytes, the length byte, rows 1 to 18.
  return io::Bytes(all.begin() + 14, all.begin() + 14 + 105);
}

io::Bytes Concat(io::Bytes a, const std::string& hex) {
  const io::Bytes b = Hex(hex);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "00 ";
  return out;
}

// Rows 20 to 35 of a new pack.
const std::string kAfterRow19 = Zeros(37);

TEST(CounterPack1, NewPackIs159Bytes) {
  // A Starttime other than 0 would take more than one byte and break both the size and the offsets
  // below.
  unsetenv("QUORIX.starttime");
  const io::Bytes bytes = ToBytesPack(*NewCounterPack1());
  // Two type bytes, 13 header bytes, one length byte and 143 body bytes make 159.
  ASSERT_EQ(bytes.size(), 159u);
  for (size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE(i);
    // The nonzero bytes are the type 0x0201, the Blob length 0x8F (143) at 15, and the two array
    // counts. The 20 leading Decimals fill 16 to 35, so the 3 of ActSvcSlice is at 36; the 5 of
    // ActiveStat is at 108.
    uint8_t want = 0;
    if (i == 0) want = 0x02;
    if (i == 1) want = 0x01;
    if (i == 15) want = 0x8F;
    if (i == 36) want = 0x03;
    if (i == 108) want = 0x05;
    EXPECT_EQ(bytes[i], want);
  }
  auto back = ToPack(bytes);
  ASSERT_NE(back, nullptr);
  auto& p = static_cast<CounterPack1&>(*back);
  EXPECT_THAT(p.ActSvcSlice, ElementsAre(0, 0, 0));
  EXPECT_THAT(p.ActiveStat, ElementsAre(0, 0, 0, 0, 0));
  EXPECT_EQ(ToBytesPack(p), bytes);
}

TEST(CounterPack1, StarttimeFromTheEnvironment) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // The whole text has to be a number, so "12x" gives 0 and not 12; the 20-digit texts lie beyond
  // 64 bits and are clamped to the nearer limit.
  const Case cases[] = {
      {"12345", 12345},
      {"", 0},
      {"abc", 0},
      {"12x", 0},
      {"-7", -7},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    if (c.text == nullptr) {
      unsetenv("QUORIX.starttime");
    } else {
      setenv("QUORIX.starttime", c.text, 1);
    }
    EXPECT_EQ(NewCounterPack1()->Starttime, c.want);
  }
  // Later tests cut a new pack at fixed offsets and need the variable gone.
  unsetenv("QUORIX.starttime");
}

TEST(CounterPack1, MeterSectionForms) {
  struct Case {
    const char* row19;
    bool present;
    int32_t actx;
  };
  // The first row reads as form 9, count 1, key 7, Time 0x64 (100), Count 2, Error 0 and Actx 1.
  // The second starts directly with the count's Decimal and ends after Error, so Actx stays 0.
  const Case cases[] = {
      {"09 01 01 00 00 00 07 01 64 01 02 00 01 01", true, 1},
      {"01 01 00 00 00 07 01 64 01 02 00", true, 0},
      {"00", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row19);
    auto held = ReadBlob(Concat(Concat(UpToMeters(), c.row19), kAfterRow19));
    const CounterPack1& p = *held;
    ASSERT_EQ(p.TxcallerOidMeter != nullptr, c.present);
    if (!c.present) continue;
    ASSERT_EQ(p.TxcallerOidMeter->Size(), 1);
    const TxMeter m = p.TxcallerOidMeter->Get(7);
    EXPECT_EQ(m.Time, 100);
    EXPECT_EQ(m.Count, 2);
    EXPECT_EQ(m.Error, 0);
    EXPECT_EQ(m.Actx, c.actx);
    EXPECT_EQ(p.TimeSqrSum, 0);
  }

  CounterPack1 written;
  written.TxcallerOidMeter = std::make_shared<CounterPack1::OidMeters>();
  written.TxcallerOidMeter->Put(7, TxMeter{100, 2, 0, 1, {}});
  io::DataOutputX out;
  written.Write(out);
  EXPECT_THAT(ToHex(out.ToByteArray()),
              ::testing::HasSubstr("09 01 01 00 00 00 07 01 64 01 02 00 01 01"));
}

TEST(CounterPack1, OlderGroupAndSqlLayouts) {
  // Row 20 (SqlMeter, old layout with fetch figures), row 21 absent, row 22 (group, old
  // layout: no kind, no Actx), then rows 23 to 35.
  const std::string rows =
      "00 01 01 00 00 00 03 01 05 01 06 01 07 01 09 01 0A 00 01 01 01 2A 01 01 01 02 01 03 " +
      Zeros(34);
  // After the empty row 19, 01 01 announces one SQL entry with key 3 and the figures 5, 6, 7, 9
  // and 10. The 00 is the missing HTTP table, and the group entry has pcode 0x2A (42) followed by
  // 1, 2 and 3.
  auto held = ReadBlob(Concat(UpToMeters(), rows));
  const CounterPack1& p = *held;
  ASSERT_NE(p.SqlMeter, nullptr);
  const pack::SqlMeter sql = p.SqlMeter->Get(3);
  EXPECT_EQ(sql.Tx, (TxMeter{5, 6, 7, 0, {}}));
  EXPECT_EQ(sql.FetchCount, 9);
  EXPECT_EQ(sql.FetchTime, 10);
  EXPECT_EQ(p.HttpcMeter, nullptr);
  ASSERT_NE(p.TxcallerGroupMeter, nullptr);
  EXPECT_EQ(p.TxcallerGroupMeter->Get(util::lang::PKIND(42, 0)), (TxMeter{1, 2, 3, 0, {}}));
}

// Rows 7, 8 and 13 are read and dropped; what follows them must still come out right.
TEST(CounterPack1, DroppedSectionsAreSkippedWhole) {
  CounterPack1 sent;
  sent.DbNumActive = std::make_shared<hmap::IntIntMap>();
  sent.DbNumActive->Put(1, 5);
  sent.DbNumIdle = std::make_shared<hmap::IntIntMap>();
  sent.DbNumIdle->Put(1, 5);
  sent.Netstat = NETSTAT{1, 2, 3, 4};
  sent.Websocket = WEBSOCKET{1, 2, 3};
  sent.ProcFd = 77;
  sent.Tps = 1.5f;
  sent.ApType = 9;
  sent.Starttime = 1234;
  sent.MacHash = -8;
  io::DataOutputX out;
  sent.Write(out);
  // The leading 01 is the flag for both pools, then each map is count 1, key 1, value 5. The next
  // 01 is the Netstat flag, followed by 1, 2, 4, 3 because CloW is written before TimW.
  EXPECT_THAT(ToHex(out.ToByteArray()),
              ::testing::HasSubstr("01 01 01 01 01 01 05 01 01 01 01 01 05 01 01 01 01 02 01 04 01 03"));
  CounterPack1 got;
  io::DataInputX in(out.ToByteArray());
  got.Read(in);
  // The sections were sent, yet a new pack still has none of them: Read consumes their bytes
  // without storing anything.
  EXPECT_EQ(got.DbNumActive, nullptr);
  EXPECT_FALSE(got.Netstat.has_value());
  EXPECT_FALSE(got.Websocket.has_value());
  EXPECT_EQ(got.ProcFd, 77);
  EXPECT_EQ(got.Tps, 1.5f);
  EXPECT_EQ(got.ApType, 9);
  EXPECT_EQ(got.Starttime, 1234);
  EXPECT_EQ(got.MacHash, -8);

  CounterPack1 one_pool;
  one_pool.DbNumActive = sent.DbNumActive;
  io::DataOutputX single;
  one_pool.Write(single);
  // Row 7 follows the header, the length byte and rows 1 to 6.
  EXPECT_EQ(single.ToByteArray()[14 + 72], 0);
  // This is already the Netstat flag, which shows that the lone pool added no bytes after its 0
  // flag.
  EXPECT_EQ(single.ToByteArray()[14 + 72 + 1], 0);
}

TEST(CounterPack1, ExtraMustBeAnIntegerKeyedMap) {
  CounterPack1 p;
  p.Extra = value::NewIntMapValue();
  io::DataOutputX out;
  p.Write(out);
  EXPECT_THAT(ToHex(out.ToByteArray()), ::testing::HasSubstr("01 51 00 00 00 00 00"));
  CounterPack1 back;
  io::DataInputX in(out.ToByteArray());
  back.Read(in);
  ASSERT_NE(back.Extra, nullptr);
  EXPECT_TRUE(back.Extra->IsEmpty());

  io::Bytes bytes = out.TakeBytes();
  // Row 15's value code, after the header, the length byte, rows 1 to 14 and the flag.
  const size_t code = 14 + 87 + 1;
  ASSERT_EQ(bytes[code], 0x51);
  // With another value code the section no longer yields an IntMapValue, so Read has to raise.
  bytes[code] = 0x32;
  io::DataInputX text_in(bytes);
  EXPECT_THROW(back.Read(text_in), util::Exception);
}

TEST(CounterPack1, ProjectObjectMetersReadAsWritten) {
  CounterPack1 p;
  p.TxcallerPOidMeter = std::make_shared<CounterPack1::KeyedMeters>();
  p.TxcallerPOidMeter->Put(util::lang::NewPOID(5, 6), TxMeter{1, 2, 3, 4, {}});
  p.TxcallerPOidMeter->Put(util::lang::NewPOID(7, 8), TxMeter{9, 10, 11, 12, {}});
  io::DataOutputX out;
  p.Write(out);
  // The count 2 has no form byte in front; each entry is pcode, oid, Time, Count, Error and Actx.
  // The closing 00 00 00 are Resp90, Resp95 and TimeSqrSum.
  EXPECT_THAT(ToHex(out.ToByteArray()),
              ::testing::HasSubstr("01 02 01 05 01 06 01 01 01 02 01 03 01 04 01 07 01 08 01 09 "
                                   "01 0A 01 0B 01 0C 00 00 00"));
  CounterPack1 back;
  io::DataInputX in(out.ToByteArray());
  back.Read(in);
  ASSERT_NE(back.TxcallerPOidMeter, nullptr);
  EXPECT_EQ(back.TxcallerPOidMeter->Get(util::lang::POID(7, 8)), (TxMeter{9, 10, 11, 12, {}}));

  // An emptied table is written as a count of 0, which the reader cannot tell from a missing one,
  // so null is expected.
  p.TxcallerPOidMeter->Clear();
  io::DataOutputX empty;
  p.Write(empty);
  CounterPack1 none;
  io::DataInputX empty_in(empty.ToByteArray());
  none.Read(empty_in);
  EXPECT_EQ(none.TxcallerPOidMeter, nullptr);
}

TEST(CounterPack1, HugeCountsRaiseWithoutReserving) {
  // Both forms announce INT64_MAX entries and then the input ends. The first key read has to
  // raise, before any memory is taken in proportion to the count.
  for (const char* row19 : {"09 08 7F FF FF FF FF FF FF FF", "08 7F FF FF FF FF FF FF FF"}) {
    SCOPED_TRACE(row19);
    EXPECT_THROW(ReadBlob(Concat(UpToMeters(), row19)), util::Exception);
  }
}

TEST(CounterPack1, UnknownCallerWithAndWithoutActx) {
  for (uint8_t flag : {1, 2}) {
    SCOPED_TRACE(flag);
    const std::string row24 = flag == 1 ? "01 01 01 01 02 01 03" : "02 01 01 01 02 01 03 01 04";
    // The five zeros stand for the four sections up to the group meters and the count of the
    // dropped table; 32 zero bytes complete the body after row 24.
    const std::string rows = Zeros(5) + row24 + " " + Zeros(32);
    auto held = ReadBlob(Concat(UpToMeters(), rows));
    const CounterPack1& p = *held;
    ASSERT_TRUE(p.TxcallerUnknown.has_value());
    EXPECT_EQ(*p.TxcallerUnknown, (TxMeter{1, 2, 3, flag == 2 ? 4 : 0, {}}));
  }
}

TEST(CounterPack1, LongShortArrayRaisesAtWriteAndWritesNothing) {
  CounterPack1 p;
  // 256 is the smallest size that a byte count cannot hold.
  p.ActiveStat.assign(256, 1);
  io::DataOutputX out;
  EXPECT_THROW(p.Write(out), util::Exception);
  EXPECT_EQ(out.Size(), 0);
}

}  // namespace
}  // namespace common::pack
