/*
 * Packs a transaction record into a version byte and one Blob, and unpacks it again. Write
 * collects the fields in a buffer of its own and hands it to the output at the end; Read takes the
 * Blob out first and decodes inside it, so bytes added by a later version do not disturb what
 * follows the record. No field carries a tag, so the order in Write and Read must match. ToBytes
 * and ToObject wrap the two for plain byte arrays.
 */
#include "common/service/tx_record.h"

#include <fmt/format.h>

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/value.h"

namespace common::service {
namespace {

constexpr uint8_t kVersion = 10;
constexpr uint8_t kCallerFull = 6;
// The level named "WARNING".
constexpr uint8_t kWarning = 20;

using hmap::Low32;

// A null map and an empty one both become count 0, so an empty map comes back as null.
void WriteFields(io::DataOutputX& out, const value::MapValue* fields) {
  if (fields == nullptr) {
    out.WriteByte(0);
    return;
  }
  out.WriteByte(static_cast<uint8_t>(fields->Size()));
  fields->ForEach([&out](const std::string& key, const value::ValuePtr& v) {
    out.WriteText(key);
    value::WriteValue(out, *v);
  });
}

// Higher flags carry more: 1 has only McallerPcode, 3 adds McallerSpec and McallerUrl, 4 adds
// MthisSpec at the end, 5 puts McallerOid before McallerSpec, and 6 puts McallerOkind before that.
// Fields a form lacks keep the values r already had.
void ReadCaller(io::DataInputX& in, TxRecord& r) {
  const uint8_t flag = in.ReadByte();
  if (flag != 1 && (flag < 3 || flag > 6)) return;
  r.McallerPcode = in.ReadDecimal();
  if (flag == 1) return;
  if (flag == 6) r.McallerOkind = Low32(in.ReadDecimal());
  if (flag >= 5) r.McallerOid = Low32(in.ReadDecimal());
  r.McallerSpec = Low32(in.ReadDecimal());
  r.McallerUrl = Low32(in.ReadDecimal());
  if (flag >= 4) r.MthisSpec = Low32(in.ReadDecimal());
}

}  // namespace

void TxRecord::Write(io::DataOutputX& out) const {
  // Checked before anything is written, as the cast to uint8_t in WriteFields would turn 256 into
  // 0.
  if (Fields != nullptr && Fields->Size() > 255) {
    throw util::Exception(fmt::format("too many TxRecord fields for a byte count: {}",
                                      Fields->Size()));
  }
  io::DataOutputX b;
  b.WriteLong(Txid);
  // Malloc sits before the SQL figures here, not after them as in AbstractService.
  for (int64_t v : {EndTime, int64_t{Service}, int64_t{Elapsed}, Error, int64_t{CpuTime}, Malloc,
                    int64_t{SqlCount}, int64_t{SqlTime}, int64_t{SqlFetchCount},
                    int64_t{SqlFetchTime}, int64_t{HttpcCount}, int64_t{HttpcTime}}) {
    b.WriteDecimal(v);
  }
  b.WriteBool(Active).WriteDecimal(StepsDataPos).WriteDecimal(Cipher).WriteInt(IpAddr);
  b.WriteDecimal(WClientId).WriteDecimal(UserAgent).WriteDecimal(Referer).WriteDecimal(Status);
  // Mtid 0 stands for no chain: Mdepth and Mcaller are then left out even if set. McallerPcode
  // decides likewise for the caller block below.
  if (Mtid != 0) {
    b.WriteByte(1).WriteDecimal(Mtid).WriteDecimal(Mdepth).WriteDecimal(Mcaller);
  } else {
    b.WriteByte(0);
  }
  if (McallerPcode != 0) {
    b.WriteByte(kCallerFull).WriteDecimal(McallerPcode).WriteDecimal(McallerOkind);
    b.WriteDecimal(McallerOid).WriteDecimal(McallerSpec).WriteDecimal(McallerUrl);
    b.WriteDecimal(MthisSpec);
  } else {
    b.WriteByte(0);
  }
  b.WriteByte(HttpMethod).WriteDecimal(Domain);
  WriteFields(b, Fields.get());
  b.WriteDecimal(Login).WriteByte(ErrorLevel).WriteDecimal(Oid).WriteDecimal(Okind);
  b.WriteDecimal(Onode).WriteText(Uuid).WriteDecimal(DbcTime).WriteByte(Apdex);
  b.WriteDecimal(McallerStepId).WriteText(OriginUrl).WriteDecimal(StepSplitCount);
  out.WriteByte(kVersion).WriteBlob(b.ToByteArray());
}

TxRecord& TxRecord::Read(io::DataInputX& in) {
  if (in.ReadByte() < kVersion) throw util::Exception("not supported version TxRecord");
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  Txid = b.ReadLong();
  EndTime = b.ReadDecimal();
  for (int32_t* f : {&Service, &Elapsed}) *f = Low32(b.ReadDecimal());
  Error = b.ReadDecimal();
  CpuTime = Low32(b.ReadDecimal());
  Malloc = b.ReadDecimal();
  for (int32_t* f : {&SqlCount, &SqlTime, &SqlFetchCount, &SqlFetchTime, &HttpcCount,
                     &HttpcTime}) {
    *f = Low32(b.ReadDecimal());
  }
  Active = b.ReadBool();
  StepsDataPos = b.ReadDecimal();
  Cipher = Low32(b.ReadDecimal());
  IpAddr = b.ReadInt();
  WClientId = b.ReadDecimal();
  for (int32_t* f : {&UserAgent, &Referer, &Status}) *f = Low32(b.ReadDecimal());
  if (b.ReadByte() != 0) {
    Mtid = b.ReadDecimal();
    Mdepth = Low32(b.ReadDecimal());
    Mcaller = b.ReadDecimal();
  }
  ReadCaller(b, *this);
  HttpMethod = b.ReadByte();
  Domain = Low32(b.ReadDecimal());
  // The map is filled before Fields is set, so a malformed value raises with the old Fields still
  // in place.
  if (const uint8_t n = b.ReadByte(); n != 0) {
    auto fields = value::NewMapValue();
    for (int i = 0; i < n; ++i) {
      std::string key = b.ReadText();
      fields->Put(key, value::ReadValue(b));
    }
    Fields = std::move(fields);
  }
  Login = Low32(b.ReadDecimal());
  ErrorLevel = b.ReadByte();
  // Write stores the level as it is and the default arises on reading: Error 5 with level 0 reads
  // as 20, while level 30 stays 30.
  if (ErrorLevel == 0 && Error != 0) ErrorLevel = kWarning;
  for (int32_t* f : {&Oid, &Okind, &Onode}) *f = Low32(b.ReadDecimal());
  b.ReadText(Uuid);
  DbcTime = Low32(b.ReadDecimal());
  Apdex = b.ReadByte();
  McallerStepId = b.ReadDecimal();
  b.ReadText(OriginUrl);
  StepSplitCount = b.ReadDecimal();
  return *this;
}

io::Bytes TxRecord::ToBytes() const {
  io::DataOutputX out;
  Write(out);
  return out.TakeBytes();
}

TxRecord& TxRecord::ToObject(std::span<const uint8_t> bytes) {
  io::DataInputX in(bytes);
  return Read(in);
}

}  // namespace common::service
