#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/list/typed_list.h"
#include "common/pack/composite_pack.h"
#include "common/pack/counter_pack1.h"
#include "common/pack/event_pack.h"
#include "common/pack/extension_pack.h"
#include "common/pack/hit_map_pack1.h"
#include "common/pack/log_sink_pack.h"
#include "common/pack/pack.h"
#include "common/pack/param_pack.h"
#include "common/pack/realtime_user_pack.h"
#include "common/pack/record_packs.h"
#include "common/pack/server_info_pack.h"
#include "common/pack/stat_general_pack.h"
#include "common/pack/stat_table_pack.h"
#include "common/pack/tagged_pack.h"
#include "common/pack/text_pack.h"
#include "common/pack/transaction_packs.h"
#include "common/pack/zip_pack.h"
#include "common/value/array_values.h"
#include "common/value/scalar_values.h"
#include "common/value/summary_values.h"
#include "common/value/testing/hex.h"
#include "common/util/lang/pkind.h"
#include "common/util/lang/poid.h"
#include "common/value/text_values.h"

namespace common::pack::testing {

// The bytes that the pack's Write puts after its header, in hex.
inline std::string BodyHex(const AbstractPack& p) {
  io::DataOutputX header;
  p.AbstractPack::Write(header);
  io::DataOutputX all;
  p.Write(all);
  return value::testing::ToHex(all.ToByteArray().subspan(header.ToByteArray().size()));
}

// Reads the pack's header (short form, all zero) and then the body from hex.
inline void ReadBody(Pack& p, const std::string& body_hex) {
  const io::Bytes bytes =
      value::testing::Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 " + body_hex);
  io::DataInputX in(bytes);
  p.Read(in);
}

// Sets every header field, in the long form when `long_form`.
inline void FillHeader(Pack& p, bool long_form) {
  p.SetPCODE(1099511627776);
  p.SetOID(-7);
  p.SetTime(1734567890123);
  if (long_form) {
    p.SetOKIND(3);
    p.SetONODE(-4);
  }
}

// A general statistics pack as received: one column of every kind, held undecoded.
inline std::unique_ptr<Pack> SampleStatGeneralPack() {
  StatGeneralPack built;
  built.SetId("jvm");
  auto ints = list::NewIntListDefault();
  auto longs = list::NewLongListDefault();
  auto floats = list::NewFloatListDefault();
  auto doubles = list::NewDoubleListDefault();
  auto texts = list::NewStringListDefault();
  for (int i = 0; i < 3; ++i) {
    ints->AddInt(i - 1);
    longs->AddLong(int64_t{1} << (20 * i));
    floats->AddFloat(0.5f * i);
    doubles->AddDouble(-1.25 * i);
    texts->AddString(std::string(i, 'x'));
  }
  built.Put("i", ints);
  built.Put("l", longs);
  built.Put("f", floats);
  built.Put("d", doubles);
  built.Put("s", texts);
  io::DataOutputX out;
  built.Write(out);
  auto received = std::make_unique<StatGeneralPack>();
  io::DataInputX in(out.ToByteArray());
  received->Read(in);
  return received;
}

// An application counter pack with every travelling section present.
inline std::unique_ptr<Pack> SampleCounterPack1() {
  auto p = NewCounterPack1();
  p->Version = 3;
  p->Duration = -5;
  p->Cputime = int64_t{1} << 40;
  p->ServiceCount = 2147483647;
  p->SqlFetchTime = -1;
  p->ActSvcSlice = {1, -2, 300};
  p->Cpu = 12.5f;
  p->CpuCores = 8;
  p->ThreadCount = 77;
  p->Starttime = 1734567890123;
  p->ProcFd = 12;
  p->ApType = -3;
  p->Extra = value::NewIntMapValue();
  p->Extra->Put(4, value::NewTextValue("x"));
  p->Pid = 4242;
  p->ActiveStat = {5, 4, 3, 2, 1};
  p->TxcallerOidMeter = std::make_shared<CounterPack1::OidMeters>();
  p->TxcallerOidMeter->Put(7, TxMeter{100, 2, 0, 1, {}});
  p->TxcallerOidMeter->Put(-9, TxMeter{-1, 1, 1, 0, {}});
  p->SqlMeter = std::make_shared<CounterPack1::SqlMeters>();
  p->SqlMeter->Put(3, SqlMeter{TxMeter{5, 6, 7, 8, {}}, 9, 10});
  p->HttpcMeter = std::make_shared<CounterPack1::HttpcMeters>();
  p->HttpcMeter->Put(1, HttpcMeter{TxMeter{11, 12, 13, 14, {}}});
  p->TxcallerGroupMeter = std::make_shared<CounterPack1::KeyedMeters>();
  p->TxcallerGroupMeter->Put(util::lang::NewPKIND(1099511627776, 2), TxMeter{1, 2, 3, 4, {}});
  p->TxcallerUnknown = TxMeter{15, 16, 17, 18, {}};
  p->TxcallerPOidMeter = std::make_shared<CounterPack1::KeyedMeters>();
  p->TxcallerPOidMeter->Put(util::lang::NewPOID(5, -6), TxMeter{19, 20, 21, 22, {}});
  p->ApdexTotal = 99;
  p->Metering = 0.25f;
  p->TimeSqrSum = 123456789012;
  return p;
}

// One service record with both maps, as StatServicePack carries it.
inline ServiceRec SampleServiceRec() {
  ServiceRec r;
  r.SetUrlHash(-77);
  r.Profiled = true;
  r.Count = 3;
  r.TimeSum = int64_t{1} << 35;
  r.TimeMin = 5;
  r.Status500 = 1;
  r.SqlMap = std::make_shared<TimeCountMap>();
  r.SqlMap->Put(5, TimeCount{2, 1, 40});
  r.HttpcMap = std::make_shared<TimeCountMap>();
  r.HttpcMap->Put(-1, TimeCount{1, 0, 9});
  return r;
}

// The statistics packs of encoded records, the tables, the hit map and the event.
inline std::unique_ptr<Pack> SampleStatisticsPack(int16_t type) {
  switch (type) {
    case kStatServicePack: {
      auto p = std::make_unique<StatServicePack>();
      const ServiceRec recs[] = {SampleServiceRec(), ServiceRec()};
      p->SetRecordsList(recs);
      return p;
    }
    case kStatSqlPack: {
      auto p = std::make_unique<StatSqlPack>();
      const SqlRec recs[] = {SqlRec{1, 2, 1, 3, 1, 30, 500, 10, 20, 0, 0, 0, 7},
                             SqlRec{-1, -2, 255, 1, 0, 1, 1, 1, 1, int64_t{1} << 40, 2, 3, 0}};
      p->SetRecordsList(recs);
      return p;
    }
    case kStatHttpcPack: {
      auto p = std::make_unique<StatHttpcPack>();
      const HttpcRec recs[] = {HttpcRec{11, 12, 443, 2, 1, 30, 500, 10, 20, -5}};
      p->SetRecordsList(recs);
      return p;
    }
    case kStatErrorPack: {
      auto p = std::make_unique<StatErrorPack>();
      const ErrorRec recs[] = {ErrorRec{1, 2, int64_t{1} << 50, 3, 4}, ErrorRec{-1, 0, -1, 0, 1}};
      p->SetRecordsArray(recs);
      return p;
    }
    case kStatRemoteIpPack: {
      auto p = std::make_unique<StatRemoteIpPack>();
      p->IpTable().Put(0x7F000001, 12);
      p->IpTable().Put(-1062731775, 3);
      return p;
    }
    case kStatUserAgentPack: {
      auto p = std::make_unique<StatUserAgentPack>();
      p->UserAgents().Put(-5, 1);
      return p;
    }
    case kEventPack: {
      auto p = std::make_unique<EventPack>();
      p->Uuid = "1b4e28ba-2fa1-4d2e-883f-0016d3cca427";
      p->Escalation = true;
      p->Level = 20;
      p->Title = "disk";
      p->Message = "almost full";
      p->Status = 404;
      p->Otype = -7;
      p->Attr.Put("host", "n1");
      p->Attr.Put("", "empty key");
      return p;
    }
    case kHitMapPack1: {
      auto p = std::make_unique<HitMapPack1>();
      for (int32_t t : {0, 124, 5000, 79999, 1000000}) p->Add(t, t == 5000);
      p->Hit[7] = 65535;
      return p;
    }
    default:
      return nullptr;
  }
}

// A transaction record with every block present.
inline service::TxRecord SampleTxRecord() {
  service::TxRecord r;
  r.Txid = -1;
  r.EndTime = 1734567890123;
  r.Service = 7;
  r.Error = 3;
  r.ErrorLevel = 30;
  r.Active = true;
  r.IpAddr = 0x0A000001;
  r.Mtid = 11;
  r.Mdepth = 2;
  r.Mcaller = 12;
  r.McallerPcode = 13;
  r.McallerOkind = 14;
  r.McallerOid = 15;
  r.McallerSpec = 16;
  r.McallerUrl = 17;
  r.MthisSpec = 18;
  r.HttpMethod = 2;
  r.Fields = value::NewMapValue();
  r.Fields->PutString("user", "u1");
  r.Fields->Put("n", value::NewDecimalValue(-5));
  r.Uuid = "abc";
  r.OriginUrl = "/x";
  r.StepSplitCount = int64_t{1} << 33;
  return r;
}

// The transaction, composite, extension, realtime-user and server packs.
inline std::unique_ptr<Pack> SampleDetailPack(int16_t type) {
  switch (type) {
    case kProfilePack: {
      auto p = std::make_unique<ProfilePack>();
      p->Transaction = SampleTxRecord();
      p->Steps = {1, 2, 3, 4};
      return p;
    }
    case kErrorSnapPack1: {
      auto p = std::make_unique<ErrorSnapPack1>();
      p->Seq = 9;
      p->Profile = {5, 6};
      const int32_t frames[] = {7, -8};
      p->SetStack(frames);
      p->AppendType = 2;
      p->AppendHash = -3;
      return p;
    }
    case kActiveStackPack: {
      auto p = std::make_unique<ActiveStackPack>();
      p->Seq = 1;
      p->ProfileSeq = 2;
      p->Service = 3;
      p->CallStackHash = 4;
      p->CallStack = {7, 8};
      p->Elapsed = 100;
      return p;
    }
    case kCompositePack: {
      auto p = std::make_unique<CompositePack>();
      auto info = NewServerInfoPack();
      info->ServerName = "srv";
      info->Attr->PutString("k", "v");
      p->Add(std::move(info));
      auto text = std::make_unique<TextPack>();
      text->AddText({1, 2, "x"});
      p->Add(std::move(text));
      auto inner = std::make_unique<CompositePack>();
      inner->Add(std::make_unique<ParamPack>());
      p->Add(std::move(inner));
      return p;
    }
    case kExtensionPack: {
      auto p = NewExtensionPack();
      p->IsProjectWide = true;
      p->Header.Put("b", 2);
      p->Header.Put("a", -1);
      p->Value->Put(3, value::NewTextValue("x"));
      return p;
    }
    case kRealtimeUserPack: {
      auto p = std::make_unique<RealtimeUserPack>();
      p->Logbits = io::Bytes(300, 0xA5);
      return p;
    }
    case kServerInfoPack: {
      auto p = NewServerInfoPack();
      p->Version = 1;
      p->Port = 8080;
      p->UpTime = 1700000000000;
      p->ServerName = "srv";
      p->Attr->PutLong("n", 5);
      return p;
    }
    default:
      return nullptr;
  }
}

// A pack of the registered type with every field set (the server pack's header, which does not
// travel, stays 0), or null for a type that has no sample yet. A pack type that joins the
// registry adds its sample here, so that the round trip over every registered type covers its
// body.
inline std::unique_ptr<Pack> SamplePack(int16_t type, bool long_form) {
  std::unique_ptr<Pack> out;
  switch (type) {
    case kParamPack: {
      auto p = std::make_unique<ParamPack>();
      p->SetId(39);
      p->SetRequest(123456789);
      p->SetResponse(-1);
      p->PutString("cmd", "env");
      p->PutLong("n", 300);
      auto inner = value::NewMapValue();
      inner->Put("f", value::NewFloatValue(0.5f));
      p->Put("m", inner);
      out = std::move(p);
      break;
    }
    case kTextPack: {
      auto p = std::make_unique<TextPack>();
      p->AddText({21, -2, "sda"});
      p->AddText({3, 891568578, ""});
      out = std::move(p);
      break;
    }
    case kTagCountPack: {
      auto p = std::make_unique<TagCountPack>();
      p->SetCategory("container");
      p->PutTag("container_id", "abc");
      p->PutTag("namespace", "default");
      p->Put("cpu", 12.5);
      p->Put("mem", int64_t{1} << 40);
      p->Put("sum", value::NewLongSummary(7, 2, 1, 6));
      out = std::move(p);
      break;
    }
    case kTagLogPack: {
      auto p = std::make_unique<TagLogPack>();
      p->SetCategory("log");
      p->PutTag("file", "/var/log/x");
      p->PutTagLong("pid", 42);
      p->Put("line", "hello");
      p->Put("level", 3);
      out = std::move(p);
      break;
    }
    case kLogSinkPack: {
      auto p = std::make_unique<LogSinkPack>();
      p->SetCategory("AppLog");
      p->Tags().PutString("container", "c1");
      p->SetLine(99);
      p->SetContent("a log line");
      p->Fields()->Put("ips", value::NewTextArray(std::vector<std::string>{"a", "b"}));
      out = std::move(p);
      break;
    }
    case kZipPack: {
      auto p = std::make_unique<ZipPack>();
      TextPack a;
      a.AddText({1, 2, "x"});
      LogSinkPack b;
      b.SetContent("y");
      const Pack* records[] = {&a, &b};
      p->SetRecords(records);
      out = std::move(p);
      break;
    }
    case kStatGeneralPack:
      out = SampleStatGeneralPack();
      break;
    case kCounterPack1:
      out = SampleCounterPack1();
      break;
    default:
      out = SampleStatisticsPack(type);
      if (out == nullptr) out = SampleDetailPack(type);
      if (out == nullptr) return nullptr;
  }
  if (type != kServerInfoPack) FillHeader(*out, long_form);
  return out;
}

}  // namespace common::pack::testing
