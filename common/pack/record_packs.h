#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/hmap/enumer.h"
#include "common/io/bytes.h"
#include "common/pack/pack.h"
#include "common/pack/service_rec.h"
#include "common/pack/stat_records.h"

namespace common::pack {

// The shape of the statistics packs that carry encoded records: Records as a Blob, then
// RecordCount as a Decimal (kept in Count's width). Inside Records: a short count, then the
// records. Setting records raises common::util::Exception, leaving the pack as it was, for more
// records than kMax (what the count field carries), or an enumeration that runs out early.
// Const methods may be called concurrently; anything else needs external synchronization.
template <typename Rec, typename Count, int64_t kMax>
class RecordBlobPack : public AbstractPack {
 public:
  const io::Bytes& GetRecordsBytes() const { return records_; }
  Count GetRecordCount() const { return record_count_; }

  // Takes exactly `count` records from `e`.
  void SetRecords(int64_t count, hmap::Enumeration<Rec>& e);
  void SetRecordsList(std::span<const Rec> recs);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;

 protected:
  RecordBlobPack() = default;
  // The records of Records, their count read unsigned or signed (a negative count raises). A
  // member template, so that the record kinds nobody decodes need no reader.
  template <typename R = Rec>
  std::vector<R> DecodeRecords(bool unsigned_count) const;

  io::Bytes records_;
  Count record_count_ = 0;
};

// Per-service statistics (0x0900); nothing decodes its records.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatServicePack final : public RecordBlobPack<ServiceRec, int64_t, 32767> {
 public:
  static constexpr int16_t kType = kStatServicePack;
  int16_t GetPackType() const override { return kType; }
  static void WriteRec(io::DataOutputX& out, const ServiceRec& rec);
  // "StatService  O , P , T ,records= N ,bytes= B" and a line feed.
  std::string ToString() const override;
};

// Per-statement SQL statistics (0x0A00); up to 65535 records, their count read unsigned.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatSqlPack final : public RecordBlobPack<SqlRec, int32_t, 65535> {
 public:
  static constexpr int16_t kType = kStatSqlPack;
  int16_t GetPackType() const override { return kType; }
  std::vector<SqlRec> GetRecords() const { return DecodeRecords(true); }
  std::string ToString() const override;
};

// Per-target outgoing HTTP call statistics (0x0B00); as StatSqlPack.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatHttpcPack final : public RecordBlobPack<HttpcRec, int32_t, 65535> {
 public:
  static constexpr int16_t kType = kStatHttpcPack;
  int16_t GetPackType() const override { return kType; }
  std::vector<HttpcRec> GetRecords() const { return DecodeRecords(true); }
  std::string ToString() const override;
};

// Error counts (0x0C00); up to 32767 records, their count read signed: GetRecords raises for a
// negative one.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatErrorPack final : public RecordBlobPack<ErrorRec, int32_t, 32767> {
 public:
  static constexpr int16_t kType = kStatErrorPack;
  int16_t GetPackType() const override { return kType; }
  void SetRecordsArray(std::span<const ErrorRec> recs) { SetRecordsList(recs); }
  std::vector<ErrorRec> GetRecords() const { return DecodeRecords(false); }
  static void WriteRec(io::DataOutputX& out, const ErrorRec& rec) { rec.Write(out); }
  static ErrorRec ReadRec(io::DataInputX& in) { return ErrorRec().Read(in); }
  // The header's text.
  std::string ToString() const override { return AbstractPack::ToString(); }
};

}  // namespace common::pack
