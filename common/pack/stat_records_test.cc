/*
 * Tests the SQL, HTTP-call and error records, first alone and then inside the packs that carry
 * them. The record tests compare exact bytes, deviations, merges and keys. The pack tests set
 * records, send the pack through its bytes and read it back, then try record counts that are too
 * large or that the contents do not bear out.
 */
#include "common/pack/stat_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/record_packs.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using value::testing::Hex;
using value::testing::ToHex;

template <typename Rec>
std::string RecHex(const Rec& r) {
  io::DataOutputX out;
  r.Write(out);
  return ToHex(out.ToByteArray());
}

// Dbc 1, Sql 2 and SqlCrud 1, then Decimals, each a length byte and its value, with 0 as a lone
// 00: 3, 1, the marker 01 FF, 30, 500 as 02 01 F4, 10, 20, three zeros and Service 7.
constexpr char kSqlRec[] =
    "00 00 00 01 00 00 00 02 01 01 03 01 01 01 FF 01 1E 02 01 F4 01 0A 01 14 00 00 00 01 07";

TEST(SqlRec, WireFormAndOlderRecords) {
  const SqlRec r{1, 2, 1, 3, 1, 30, 500, 10, 20, 0, 0, 0, 7};
  EXPECT_EQ(RecHex(r), kSqlRec);
  const io::Bytes bytes = Hex(kSqlRec);
  io::DataInputX in(bytes);
  EXPECT_EQ(SqlRec().Read(in), r);

  // Marker 0: an older record, which ends after UpdateCount and keeps Service.
  const io::Bytes old = Hex("00 00 00 01 00 00 00 02 01 01 03 01 01 00 01 1E 02 01 F4 01 0A 01 14 "
                            "00 00 00 01 07");
  io::DataInputX old_in(old);
  SqlRec kept;
  // A value set beforehand shows that Read leaves the field alone and does not reset it to 0.
  kept.Service = 99;
  kept.Read(old_in);
  EXPECT_EQ(kept.Service, 99);
  // The closing 01 07 must stay unread, since behind an older record those bytes belong to
  // something else.
  EXPECT_EQ(old_in.Available(), 2);

  // The negative Service checks that its own sign is not confused with that of the marker.
  const HttpcRec h{11, 12, 443, 2, 1, 30, 500, 10, 20, -5};
  io::DataOutputX out;
  h.Write(out);
  io::DataInputX h_in(out.ToByteArray());
  EXPECT_EQ(HttpcRec().Read(h_in), h);
  EXPECT_EQ(h.ToString(),
            "HttpRec  url= 11 ,host= 12 ,port= 443 ,count_total= 2 ,count_error= 1 ,time_sum= 30 "
            ",time_std= 500 ,time_min= 10 ,time_max= 20\n");
}

TEST(SqlRec, Deviation) {
  struct Case {
    int32_t count;
    int64_t sum, sqr;
    double want;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // In order: average 15 and variance 25 give 5; squares of 0 make the variance -225, which counts
  // as 0; no calls; squares that fit the average 10 exactly; the minimum divided by -1, which
  // plain division would overflow; and products that wrap.
  const Case cases[] = {
      {2, 30, 500, 5.0},
      {2, 30, 0, 0.0},
      {0, 30, 500, 0.0},
      {2, 20, 200, 0.0},
      {-1, std::numeric_limits<int64_t>::min(), 0, 0.0},
      {1, kMax, kMax, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum);
    SqlRec r;
    r.CountTotal = c.count;
    r.TimeSum = c.sum;
    r.TimeStd = c.sqr;
    if (c.sum == kMax) {
      // Wrapping products: only that it is defined and not negative matters.
      EXPECT_GE(r.GetDeviation(), 0.0);
      continue;
    }
    EXPECT_EQ(r.GetDeviation(), c.want);
    HttpcRec h;
    h.CountTotal = c.count;
    h.TimeSum = c.sum;
    h.TimeStd = c.sqr;
    EXPECT_EQ(h.GetDeviation(), c.want);
  }
}

TEST(SqlRec, MergeAndKeys) {
  SqlRec a{1, -1, 0, 1, 0, 10, 100, 10, 10, 1, 2, 3, 0};
  const SqlRec b{1, -1, 0, 1, 1, 10, 100, 4, 30, 1, 2, 3, 8};
  a.Merge(b);
  EXPECT_EQ(a.CountTotal, 2);
  EXPECT_EQ(a.TimeStd, 200);
  EXPECT_EQ(a.TimeMin, 4);
  // The times span 4 to 30, one bound from b's TimeMin and the other from its TimeMax.
  EXPECT_EQ(a.TimeMax, 30);
  EXPECT_EQ(a.UpdateCount, 6);
  EXPECT_EQ(a.Service, 8);
  // Two calls with sum 20 and squares 200 have average 10 and spread 200 + 200 - 400 = 0.
  EXPECT_EQ(a.GetDeviation(), 0.0);
  SqlRec c = a;
  c.Service = 3;
  c.Merge(b);
  EXPECT_EQ(c.Service, 3);

  // Dbc 1 gives 2^32 and Sql -1, taken as unsigned, adds 2^32 - 1.
  EXPECT_EQ(a.Key(), (int64_t{1} << 33) - 1);
  EXPECT_EQ(ErrorRec().SetClassAndTxUrl(-1, 2).GetKey(), static_cast<int64_t>(0xFFFFFFFF00000002));
  const HttpcRec h = HttpcRec().SetUrlHostPort(1, 2, 3);
  EXPECT_TRUE(h.KeyFull().Equals(std::make_shared<variable::I3>(variable::I3({1, 2, 3})).get()));
  EXPECT_EQ(h.KeyHostPort().Hash(), variable::I2({2, 3}).Hash());
  ErrorRec e{0, 0, 0, 0, std::numeric_limits<int32_t>::max()};
  // The nonzero fields of the other record show that Count alone is taken over.
  e.Merge(ErrorRec{9, 9, 9, 9, 1});
  EXPECT_EQ(e.Count, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(e.ClassHash, 0);
}

TEST(StatRecordPacks, RecordsReadBack) {
  StatErrorPack errors;
  const ErrorRec three[] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {-1, -2, -3, -4, -5}};
  errors.SetRecordsArray(three);
  EXPECT_EQ(errors.GetRecordCount(), 3);
  auto back = ToPack(ToBytesPack(errors));
  ASSERT_NE(back, nullptr);
  const auto got = static_cast<StatErrorPack&>(*back).GetRecords();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], three[2]);

  StatSqlPack empty;
  auto empty_back = ToPack(ToBytesPack(empty));
  EXPECT_TRUE(static_cast<StatSqlPack&>(*empty_back).GetRecords().empty());

  // 40000 lies above the signed 16-bit maximum of 32767, so the count must survive the round trip
  // as an unsigned value.
  std::vector<SqlRec> many(40000);
  many.back().Service = 4;
  StatSqlPack big;
  big.SetRecordsList(many);
  auto big_back = ToPack(ToBytesPack(big));
  const auto big_got = static_cast<StatSqlPack&>(*big_back).GetRecords();
  ASSERT_EQ(big_got.size(), 40000u);
  // Service is the last field written, so finding it in the final record shows that the reader
  // stayed aligned through all 40000.
  EXPECT_EQ(big_got.back().Service, 4);

  // One record more than a signed short can count; the refused call must leave the three earlier
  // records in place.
  std::vector<ErrorRec> too_many(32768);
  EXPECT_THROW(errors.SetRecordsArray(too_many), util::Exception);
  EXPECT_EQ(errors.GetRecordCount(), 3);
  // One more than the largest unsigned 16-bit count, 65535.
  std::vector<HttpcRec> over(65536);
  StatHttpcPack httpc;
  EXPECT_THROW(httpc.SetRecordsList(over), util::Exception);
}

TEST(StatRecordPacks, ClaimedCountsBeyondTheRecordsRaise) {
  StatSqlPack sql;
  // Reading the body succeeds, and the false count is noticed when the records are asked for.
  testing::ReadBody(sql, "02 FF FF 00");
  EXPECT_THROW(sql.GetRecords(), util::Exception);
  StatHttpcPack httpc;
  testing::ReadBody(httpc, "02 FF FF 00");
  EXPECT_THROW(httpc.GetRecords(), util::Exception);
  StatErrorPack errors;
  // As signed shorts, the counts are the largest, 32767, and the smallest, -32768.
  for (const char* body : {"02 7F FF 00", "02 80 00 00"}) {
    SCOPED_TRACE(body);
    testing::ReadBody(errors, body);
    EXPECT_THROW(errors.GetRecords(), util::Exception);
  }
}

}  // namespace
}  // namespace common::pack
