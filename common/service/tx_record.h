#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/io/bytes.h"
#include "common/value/map_value.h"

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::service {

// The current per-transaction record: a version byte 10, then one Blob of its fields with three
// flag-announced blocks (the calling chain, the caller, the named Fields). A reader refuses
// versions below 10 ("not supported version TxRecord"), reads later ones as 10, accepts the
// caller forms 1, 3, 4, 5 and 6 (another flag: nothing follows), derives ErrorLevel 20 for an
// error without a level, and ignores what follows the last field. Write raises
// common::util::Exception, writing nothing, for more than 255 Fields.
// Const methods may be called concurrently; anything else needs external synchronization.
struct TxRecord {
  int64_t Txid = 0;
  int64_t EndTime = 0;
  int32_t Service = 0;
  int32_t Elapsed = 0;
  int64_t Error = 0;
  int32_t CpuTime = 0;
  int64_t Malloc = 0;
  int32_t SqlCount = 0, SqlTime = 0, SqlFetchCount = 0, SqlFetchTime = 0;
  int32_t HttpcCount = 0, HttpcTime = 0;
  bool Active = false;
  int64_t StepsDataPos = 0;
  int32_t Cipher = 0;
  int32_t IpAddr = 0;
  int64_t WClientId = 0;
  int32_t UserAgent = 0, Referer = 0, Status = 0;
  int64_t Mtid = 0;
  int32_t Mdepth = 0;
  int64_t Mcaller = 0;
  int64_t McallerPcode = 0;
  int32_t McallerOkind = 0, McallerOid = 0, McallerSpec = 0, McallerUrl = 0, MthisSpec = 0;
  uint8_t HttpMethod = 0;
  int32_t Domain = 0;
  std::shared_ptr<value::MapValue> Fields;
  int32_t Login = 0;
  uint8_t ErrorLevel = 0;
  int32_t Oid = 0, Okind = 0, Onode = 0;
  std::string Uuid;
  int32_t DbcTime = 0;
  uint8_t Apdex = 0;
  int64_t McallerStepId = 0;
  std::string OriginUrl;
  int64_t StepSplitCount = 0;

  void Write(io::DataOutputX& out) const;
  TxRecord& Read(io::DataInputX& in);
  io::Bytes ToBytes() const;
  // Read over the bytes; what follows the record is ignored.
  TxRecord& ToObject(std::span<const uint8_t> bytes);
};

}  // namespace common::service
