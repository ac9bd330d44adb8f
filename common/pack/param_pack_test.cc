/*
 * Pins the body bytes, the change from request to reply, the lookup rules for absent or
 * differently typed entries, and the order of keys after a merge.
 */
#include "common/pack/param_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/pack/testing/sample_packs.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;

TEST(ParamPack, Body) {
  ParamPack p;
  p.SetId(4);
  p.SetRequest(9);
  // Id 4, Request 9 as 01 09, Response 0 as a single 00, and a last 00 for the empty table.
  EXPECT_EQ(BodyHex(p), "00 00 00 04 01 09 00 00");
  p.PutString("a", "b");
  // The table now starts with 01 01, a count of one; then come the key "a" as 01 61, the value's
  // type byte and the text "b" as 01 62.
  EXPECT_EQ(BodyHex(p), "00 00 00 04 01 09 00 01 01 01 61 32 01 62");
}

TEST(ParamPack, ToResponse) {
  ParamPack request;
  request.SetRequest(9);
  request.ToResponse();
  EXPECT_EQ(request.GetRequest(), 0);
  EXPECT_EQ(request.GetResponse(), 9);

  ParamPack reply;
  reply.SetResponse(5);
  reply.ToResponse();
  EXPECT_EQ(reply.GetRequest(), 0);
  EXPECT_EQ(reply.GetResponse(), 5);
}

TEST(ParamPack, GettersOfAbsentAndOtherTypes) {
  ParamPack p;
  p.Put("int", value::NewIntValue(3));
  p.PutString("text", "x");
  EXPECT_EQ(p.Get("absent"), value::NULL_VALUE());
  EXPECT_EQ(p.Get("absent")->GetValueType(), value::kNullValue);
  EXPECT_EQ(p.GetString("absent"), "");
  EXPECT_EQ(p.GetLong("absent"), 0);
  // The entry exists, but it is an IntValue and GetLong accepts only a DecimalValue.
  EXPECT_EQ(p.GetLong("int"), 0);
  EXPECT_EQ(p.GetMap("text"), nullptr);
  EXPECT_EQ(p.GetString("text"), "x");
}

TEST(ParamPack, SetMapValueAndReadKeepExistingKeysFirst) {
  ParamPack p;
  p.PutLong("b", 9);
  value::MapValue m;
  m.PutLong("a", 1);
  m.PutLong("b", 2);
  p.SetMapValue(&m).SetMapValue(nullptr);
  EXPECT_THAT(p.Table().KeyArray(), ::testing::ElementsAre("b", "a"));
  EXPECT_EQ(p.GetLong("b"), 2);

  ParamPack q;
  q.PutLong("z", 1);
  // Id is 0C, or 12, followed by two zeros and two entries, a = 1 and z = 5. The key z is already
  // present, so it takes the new value but stays first.
  ReadBody(q, "00 00 00 0C 00 00 01 02 01 61 14 01 01 01 7A 14 01 05");
  EXPECT_EQ(q.GetId(), 12);
  EXPECT_THAT(q.Table().KeyArray(), ::testing::ElementsAre("z", "a"));
  EXPECT_EQ(q.GetLong("z"), 5);
}

TEST(ParamPack, TextForm) {
  ParamPack p;
  p.SetId(4);
  p.PutLong("a", 1);
  p.PutString("b", "x");
  EXPECT_EQ(p.ToString(),
            "ParamPack\nPcode= 0 ,Oid= 0 ,Okind= 0 ,ONode= 0 ,Time= 0\n\nId=4\nRequest=0\n"
            "Response=0\n{a=1, b=x}");
}

}  // namespace
}  // namespace common::pack
