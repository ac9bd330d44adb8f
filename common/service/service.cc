/*
 * Encodes and decodes the older transaction summaries as a flat run of values without tags or
 * lengths, so each Read must take exactly what its Write put, in the same order. ToObject reads
 * the kind byte, has CreateService build the matching record and lets that record read its own
 * body. Write leaves the kind byte out: a caller puts GetServiceType() in front for ToObject to
 * find.
 */
#include "common/service/service.h"

#include <fmt/format.h>

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"

namespace common::service {
using hmap::Low32;

void AbstractService::Write(io::DataOutputX& out) const {
  out.WriteLong(Seq);
  // The braced list needs a single element type, hence the widening of the 32-bit fields to
  // int64_t.
  for (int64_t v : {EndTime, int64_t{Service}, int64_t{Elapsed}, Error, int64_t{CpuTime},
                    int64_t{SqlCount}, int64_t{SqlTime}, int64_t{SqlFetchCount},
                    int64_t{SqlFetchTime}, Malloc, int64_t{HttpcCount}, int64_t{HttpcTime}}) {
    out.WriteDecimal(v);
  }
  out.WriteBool(Active).WriteDecimal(Steps_data_pos);
}

void AbstractService::Read(io::DataInputX& in) {
  Seq = in.ReadLong();
  EndTime = in.ReadDecimal();
  Service = Low32(in.ReadDecimal());
  Elapsed = Low32(in.ReadDecimal());
  Error = in.ReadDecimal();
  CpuTime = Low32(in.ReadDecimal());
  SqlCount = Low32(in.ReadDecimal());
  SqlTime = Low32(in.ReadDecimal());
  SqlFetchCount = Low32(in.ReadDecimal());
  SqlFetchTime = Low32(in.ReadDecimal());
  Malloc = in.ReadDecimal();
  HttpcCount = Low32(in.ReadDecimal());
  HttpcTime = Low32(in.ReadDecimal());
  Active = in.ReadBool();
  Steps_data_pos = in.ReadDecimal();
}

void WasService::Write(io::DataOutputX& out) const {
  AbstractService::Write(out);
  // The 0 holds a place that Read takes and drops; without it WClientId and the values after it
  // would shift by one. Mtid, Mdepth and Mcaller here are the class's own, not the inherited ones.
  out.WriteInt(IpAddr).WriteDecimal(0).WriteDecimal(WClientId).WriteDecimal(UserAgent);
  out.WriteDecimal(Referer).WriteDecimal(Status).WriteDecimal(Mtid).WriteDecimal(Mdepth);
  out.WriteDecimal(Mcaller);
}

void WasService::Read(io::DataInputX& in) {
  AbstractService::Read(in);
  IpAddr = in.ReadInt();
  (void)in.ReadDecimal();
  WClientId = in.ReadDecimal();
  UserAgent = Low32(in.ReadDecimal());
  Referer = Low32(in.ReadDecimal());
  Status = Low32(in.ReadDecimal());
  Mtid = in.ReadDecimal();
  Mdepth = Low32(in.ReadDecimal());
  Mcaller = in.ReadDecimal();
}

std::unique_ptr<Service> CreateService(uint8_t kind) {
  switch (kind) {
    case 1:
      return std::make_unique<WasService>();
    case 2:
      return std::make_unique<AppService>();
    case 3:
      return std::make_unique<WasService2>();
    default:
      return nullptr;
  }
}

std::unique_ptr<Service> ToObject(io::DataInputX& in) {
  const uint8_t kind = in.ReadByte();
  std::unique_ptr<Service> s = CreateService(kind);
  if (s == nullptr) throw util::Exception(fmt::format("unknown service kind {}", kind));
  s->Read(in);
  return s;
}

}  // namespace common::service
