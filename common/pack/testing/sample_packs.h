/*
 * Builds filled packs and offers two helpers that let tests state a pack's body in hex without its
 * header. SamplePack chooses a builder by pack type, and after the switch FillHeader writes the
 * header fields, so the builders leave the header alone. Two of the types are built by functions
 * of their own, one of which sends its pack through Write and Read first. BodyHex and ReadBody are
 * opposites: one cuts the header off what Write gives, the other puts a zero header before the
 * given body.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/list/typed_list.h"
#include "common/pack/counter_pack1.h"
#include "common/pack/log_sink_pack.h"
#include "common/pack/pack.h"
#include "common/pack/param_pack.h"
#include "common/pack/stat_general_pack.h"
#include "common/pack/tagged_pack.h"
#include "common/pack/text_pack.h"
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
  // The qualified call writes the base class header alone, and its length tells how many bytes to
  // drop from the full output. This relies on the pack's Write starting with that same header.
  io::DataOutputX header;
  p.AbstractPack::Write(header);
  io::DataOutputX all;
  p.Write(all);
  return value::testing::ToHex(all.ToByteArray().subspan(header.ToByteArray().size()));
}

// Reads the pack's header (short form, all zero) and then the body from hex.
inline void ReadBody(Pack& p, const std::string& body_hex) {
  // Thirteen header bytes come first, so the text "00" makes fourteen bytes in all. No pack type
  // is put in front, because Read starts at the header.
  const io::Bytes bytes =
      value::testing::Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 " + body_hex);
  io::DataInputX in(bytes);
  p.Read(in);
}

// Sets every header field, in the long form when `long_form`.
inline void FillHeader(Pack& p, bool long_form) {
  // This is 2^40, whose low 32 bits are zero, so a value cut to an int would come back as 0.
  p.SetPCODE(1099511627776);
  p.SetOID(-7);
  p.SetTime(1734567890123);
  // In the short form OKIND and ONODE stay as the pack had them.
  if (long_form) {
    p.SetOKIND(3);
    p.SetONODE(-4);
  }
}

// A general statistics pack as received: one column of every kind, held undecoded.
inline std::unique_ptr<Pack> SampleStatGeneralPack() {
  // Two packs are needed: Put fills this one with live lists, and only a pack that went through
  // Read holds its columns as received.
  StatGeneralPack built;
  built.SetId("jvm");
  auto ints = list::NewIntListDefault();
  auto longs = list::NewLongListDefault();
  auto floats = list::NewFloatListDefault();
  auto doubles = list::NewDoubleListDefault();
  auto texts = list::NewStringListDefault();
  for (int i = 0; i < 3; ++i) {
    // The three rows are -1, 0, 1 for the ints, 1, 2^20, 2^40 for the longs, 0, 0.5, 1 for the
    // floats, 0, -1.25, -2.5 for the doubles, and "", "x", "xx" for the texts. The long is shifted
    // as int64_t because a shift by 40 would not fit an int.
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
  // Extra and the meter tables are pointers, so each is given an object before the first Put
  // through it.
  p->Extra = value::NewIntMapValue();
  p->Extra->Put(4, value::NewTextValue("x"));
  p->Pid = 4242;
  p->ActiveStat = {5, 4, 3, 2, 1};
  p->TxcallerOidMeter = std::make_shared<CounterPack1::OidMeters>();
  // One positive and one negative key, so that a table of two entries and the sign of a key are
  // both covered.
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

// A pack of the registered type with every field set, or null for a type that has no sample
// yet. A pack type that joins the registry adds its sample here, so that the round trip over
// every registered type covers its body.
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
      // An empty text still takes its length byte, which makes this the shortest possible entry.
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
      // SetRecords writes both packs to bytes at once, so these locals may end with the case while
      // the ZipPack lives on.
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
      // Returning here keeps a null pointer from reaching the dereference in the FillHeader call
      // below.
      return nullptr;
  }
  FillHeader(*out, long_form);
  return out;
}

}  // namespace common::pack::testing
