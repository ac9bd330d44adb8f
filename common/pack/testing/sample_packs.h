#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/log_sink_pack.h"
#include "common/pack/pack.h"
#include "common/pack/param_pack.h"
#include "common/pack/tagged_pack.h"
#include "common/pack/text_pack.h"
#include "common/pack/zip_pack.h"
#include "common/value/array_values.h"
#include "common/value/scalar_values.h"
#include "common/value/summary_values.h"
#include "common/value/testing/hex.h"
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
    default:
      return nullptr;
  }
  FillHeader(*out, long_form);
  return out;
}

}  // namespace common::pack::testing
