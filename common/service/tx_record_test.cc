/*
 * Pins the bytes of TxRecord and of the older Service kinds, by round trips and by hand-built hex.
 * Zeros supplies runs of zero bytes that stand for default fields, since a zero Decimal, an empty
 * text and an absent block each take one 00. WithCaller sets a chosen caller block into such a
 * blob so that each flag form can be read on its own.
 */
#include "common/service/tx_record.h"

#include <gtest/gtest.h>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/service/service.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::service {
namespace {

using value::testing::Hex;
using value::testing::ToHex;

std::string Zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " 00";
  return out;
}

// A new record's Blob with the caller block replaced: 8 + 12 + 1 + 1 + 1 + 4 + 4 bytes, the
// chain flag, then `caller`, then the 16 bytes from HttpMethod on.
io::Bytes WithCaller(const std::string& caller) {
  const std::string blob = Zeros(31) + " 00 " + caller + " 07" + Zeros(15);
  io::DataOutputX out;
  out.WriteByte(10).WriteBlob(Hex(blob));
  return out.TakeBytes();
}

TEST(TxRecord, NewRecordRoundTrips) {
  const TxRecord r;
  const io::Bytes bytes = r.ToBytes();
  // 0A is version 10 and 2F the Blob length 47: 31 bytes up to Status, the two block flags, and 14
  // bytes from HttpMethod to StepSplitCount.
  EXPECT_EQ(ToHex(bytes), "0A 2F" + Zeros(47));
  TxRecord back;
  back.ToObject(bytes);
  EXPECT_EQ(back.Fields, nullptr);
  EXPECT_EQ(back.ErrorLevel, 0);
  EXPECT_EQ(back.ToBytes(), bytes);
}

TEST(TxRecord, CallerForms) {
  struct Case {
    const char* caller;
    int64_t pcode;
    int32_t okind, oid, spec, url, this_spec;
  };
  // After the flag, each pair 01 xx is one Decimal of value xx. Flags 02 and 07 have no body.
  const Case cases[] = {
      {"00", 0, 0, 0, 0, 0, 0},
      {"01 01 09", 9, 0, 0, 0, 0, 0},
      {"02", 0, 0, 0, 0, 0, 0},
      {"03 01 09 01 03 01 04", 9, 0, 0, 3, 4, 0},
      {"04 01 09 01 03 01 04 01 05", 9, 0, 0, 3, 4, 5},
      {"05 01 09 01 02 01 03 01 04 01 05", 9, 0, 2, 3, 4, 5},
      {"06 01 09 01 01 01 02 01 03 01 04 01 05", 9, 1, 2, 3, 4, 5},
      {"07", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    TxRecord r;
    r.ToObject(WithCaller(c.caller));
    EXPECT_EQ(r.McallerPcode, c.pcode);
    EXPECT_EQ(r.McallerOkind, c.okind);
    EXPECT_EQ(r.McallerOid, c.oid);
    EXPECT_EQ(r.McallerSpec, c.spec);
    EXPECT_EQ(r.McallerUrl, c.url);
    EXPECT_EQ(r.MthisSpec, c.this_spec);
    // HttpMethod directly follows the block, so 7 shows that the reader took the right number of
    // caller bytes.
    EXPECT_EQ(r.HttpMethod, 7);
  }
  TxRecord five;
  five.McallerPcode = 1;
  // Skips the version and length bytes (2), the 31 leading bytes and the chain flag (1), which
  // lands on the caller flag at index 34.
  EXPECT_EQ(five.ToBytes()[2 + 31 + 1], 6);
}

TEST(TxRecord, ErrorLevelAndVersions) {
  struct Case {
    int64_t error;
    uint8_t level, want;
  };
  // Only a nonzero error with level 0 gains level 20.
  for (const Case& c : {Case{5, 0, 20}, Case{5, 30, 30}, Case{0, 0, 0}, Case{0, 10, 10}}) {
    TxRecord r;
    r.Error = c.error;
    r.ErrorLevel = c.level;
    TxRecord back;
    back.ToObject(r.ToBytes());
    EXPECT_EQ(back.ErrorLevel, c.want);
  }
  io::Bytes bytes = TxRecord().ToBytes();
  bytes[0] = 9;
  try {
    TxRecord().ToObject(bytes);
    ADD_FAILURE() << "no exception";
  } catch (const util::Exception& e) {
    EXPECT_STREQ(e.what(), "not supported version TxRecord");
  }
  io::DataOutputX longer;
  // The 47 bytes of a new record plus two more, under version 11: the surplus must be ignored.
  longer.WriteByte(11).WriteBlob(Hex(Zeros(47) + " 55 66"));
  TxRecord later;
  EXPECT_NO_THROW(later.ToObject(longer.ToByteArray()));
}

TEST(TxRecord, FieldsRoundTripAndAreBounded) {
  TxRecord r;
  r.Fields = value::NewMapValue();
  r.Fields->PutString("a", "x");
  r.Fields->PutLong("b", -1);
  TxRecord back;
  back.ToObject(r.ToBytes());
  ASSERT_NE(back.Fields, nullptr);
  EXPECT_TRUE(back.Fields->Equals(r.Fields.get()));
  EXPECT_EQ(back.ToBytes(), r.ToBytes());

  // Together with a and b this makes 256 entries, one over the limit.
  for (int i = 0; i < 254; ++i) r.Fields->PutLong("k" + std::to_string(i), i);
  io::DataOutputX out;
  EXPECT_THROW(r.Write(out), util::Exception);
  EXPECT_EQ(out.Size(), 0);
}

TEST(TxRecord, DeeplyNestedFieldsRaise) {
  // One field whose value is a list nested 1000 deep.
  std::string blob = Zeros(31) + " 00 00 00 00 01 01 61";
  // Ahead of the lists stand the two block flags, HttpMethod, Domain, a field count of 1, and the
  // key a after its length 1.
  for (int i = 0; i < 1000; ++i) blob += " 46 01 01";
  io::DataOutputX out;
  out.WriteByte(10).WriteBlob(Hex(blob));
  EXPECT_THROW(TxRecord().ToObject(out.ToByteArray()), util::Exception);
}

TEST(Service, KindsByTheirByte) {
  WasService was;
  was.Seq = 1;
  was.IpAddr = 2;
  was.Mtid = 3;
  was.Status = 404;
  io::DataOutputX out;
  out.WriteByte(was.GetServiceType());
  was.Write(out);
  io::DataInputX in(out.ToByteArray());
  auto back = ToObject(in);
  ASSERT_EQ(back->GetServiceType(), 1);
  auto& w = static_cast<WasService&>(*back);
  EXPECT_EQ(w.IpAddr, 2);
  EXPECT_EQ(w.Mtid, 3);
  // Plain Mtid means the field of WasService; the inherited one is not written and keeps its
  // default.
  EXPECT_EQ(w.AbstractService::Mtid, 0);
  EXPECT_EQ(w.Status, 404);
  // Nothing left over means Read consumed the placeholder Decimal and the rest of what Write put.
  EXPECT_EQ(in.Available(), 0);

  // Seq 5, twelve zero Decimals, Active true and Steps_data_pos 0.
  const std::string body = "00 00 00 00 00 00 00 05" + Zeros(12) + " 01 00";
  for (uint8_t kind : {2, 3}) {
    SCOPED_TRACE(kind);
    io::DataOutputX o;
    o.WriteByte(kind);
    if (kind == 2) {
      o.WriteBytes(Hex(body));
    } else {
      WasService2().Write(o);
    }
    io::DataInputX i(o.ToByteArray());
    auto s = ToObject(i);
    EXPECT_EQ(s->GetServiceType(), kind);
    if (kind == 2) {
      EXPECT_EQ(static_cast<AppService&>(*s).Seq, 5);
      EXPECT_TRUE(static_cast<AppService&>(*s).Active);
    }
  }
  const io::Bytes four = Hex("04 " + body);
  io::DataInputX four_in(four);
  EXPECT_THROW(ToObject(four_in), util::Exception);
}

}  // namespace
}  // namespace common::service
