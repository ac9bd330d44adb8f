/*
 * Packs a list of statistics records into one blob of bytes and sends it with the header and a
 * record count. SetRecords collects records from an enumeration and hands them to SetRecordsList,
 * which encodes them at once, so Write only has to copy stored bytes. Read likewise keeps the blob
 * as it came, and DecodeRecords parses it on request. The count exists twice, as a short at the
 * front of the blob and as a Decimal after it; decoding goes by the one in the blob.
 */
#include "common/pack/record_packs.h"

#include <fmt/format.h>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"

namespace common::pack {
namespace {

// Overload resolution prefers this plain function to the template below, so a ServiceRec is
// encoded by WriteRec and the other records by their own Write.
void WriteOne(io::DataOutputX& out, const ServiceRec& rec) { StatServicePack::WriteRec(out, rec); }
template <typename Rec>
void WriteOne(io::DataOutputX& out, const Rec& rec) {
  rec.Write(out);
}

// The fewest bytes any record takes, to bound what a claimed count reserves.
constexpr int64_t kMinRecordBytes = 18;

}  // namespace

// The members are replaced only after every record is encoded, so an exception leaves the old
// records in place. An empty list still gives a two-byte blob holding the count 0.
template <typename Rec, typename Count, int64_t kMax>
void RecordBlobPack<Rec, Count, kMax>::SetRecordsList(std::span<const Rec> recs) {
  if (static_cast<int64_t>(recs.size()) > kMax) {
    throw util::Exception(fmt::format("too many records for a short count: {}", recs.size()));
  }
  io::DataOutputX out;
  // Counts above 32767, possible where kMax is 65535, keep their 16 bits: 40000 is stored as 9C
  // 40, which reads as 40000 unsigned but as -25536 signed.
  out.WriteShort(static_cast<int16_t>(static_cast<uint16_t>(recs.size())));
  for (const Rec& rec : recs) WriteOne(out, rec);
  records_ = out.TakeBytes();
  record_count_ = static_cast<Count>(recs.size());
}

template <typename Rec, typename Count, int64_t kMax>
void RecordBlobPack<Rec, Count, kMax>::SetRecords(int64_t count, hmap::Enumeration<Rec>& e) {
  // This must come before the reserve below, where a negative count cast to size_t would ask for
  // an enormous amount of memory.
  if (count < 0 || count > kMax) {
    throw util::Exception(fmt::format("record count does not fit a short count: {}", count));
  }
  std::vector<Rec> recs;
  recs.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Too few elements is an error, while elements beyond count simply stay unread in the
    // enumeration.
    if (!e.HasMoreElements()) {
      throw util::Exception(fmt::format("the enumeration ended after {} of {} records", i, count));
    }
    recs.push_back(e.NextElement());
  }
  SetRecordsList(recs);
}

// An empty blob, as opposed to one that holds the count 0, also decodes to no records. The caller
// chooses how the count is read, and that has to match how it was written: FF FF is 65535 when
// unsigned and raises as -1 when signed.
template <typename Rec, typename Count, int64_t kMax>
template <typename R>
std::vector<R> RecordBlobPack<Rec, Count, kMax>::DecodeRecords(bool unsigned_count) const {
  std::vector<R> out;
  if (records_.empty()) return out;
  io::DataInputX in(records_);
  const int64_t n = unsigned_count ? int64_t{in.ReadUShort()} : int64_t{in.ReadShort()};
  if (n < 0) throw util::Exception(fmt::format("record count is negative: {}", n));
  // The count is only what the blob claims, so the bytes left also go into how much is reserved.
  out.reserve(value::ReserveHint(n, in.Available(), kMinRecordBytes));
  for (int64_t i = 0; i < n; ++i) out.push_back(R().Read(in));
  return out;
}

template <typename Rec, typename Count, int64_t kMax>
void RecordBlobPack<Rec, Count, kMax>::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  in.ReadBlob(records_);
  record_count_ = static_cast<Count>(in.ReadDecimal());
}

template <typename Rec, typename Count, int64_t kMax>
void RecordBlobPack<Rec, Count, kMax>::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteBlob(records_).WriteDecimal(record_count_);
}

// The template bodies live in this .cc file, so each record type used elsewhere has to be
// instantiated here or linking fails.
template class RecordBlobPack<ServiceRec, int64_t, 32767>;
template class RecordBlobPack<SqlRec, int32_t, 65535>;
template class RecordBlobPack<HttpcRec, int32_t, 65535>;
template class RecordBlobPack<ErrorRec, int32_t, 32767>;
// Instantiating the class does not cover its member templates, so DecodeRecords needs lines of its
// own.
template std::vector<SqlRec> RecordBlobPack<SqlRec, int32_t, 65535>::DecodeRecords(bool) const;
template std::vector<HttpcRec> RecordBlobPack<HttpcRec, int32_t, 65535>::DecodeRecords(
    bool) const;
template std::vector<ErrorRec> RecordBlobPack<ErrorRec, int32_t, 32767>::DecodeRecords(
    bool) const;

// The order of the list below is the wire order, so moving an entry changes the format. The
// narrower fields are widened to int64_t because the braced list needs a single element type.
void StatServicePack::WriteRec(io::DataOutputX& out, const ServiceRec& r) {
  out.WriteInt(r.Hash).WriteBool(r.Profiled);
  for (int64_t v : {int64_t{r.Count}, int64_t{r.Error}, int64_t{r.Actived}, r.TimeSum, r.TimeStd,
                    int64_t{r.TimeMin}, int64_t{r.TimeMax}, int64_t{r.SqlCount}, r.SqlTime,
                    int64_t{r.SqlFetch}, r.SqlFetchTime, int64_t{r.SqlUpdateRecord},
                    int64_t{r.SqlCommitCount}, int64_t{r.SqlSelect}, int64_t{r.SqlUpdate},
                    int64_t{r.SqlDelete}, int64_t{r.SqlInsert}, int64_t{r.SqlOthers},
                    int64_t{r.HttpcCount}, r.HttpcTime, r.MallocSum, r.CpuSum,
                    int64_t{r.Status200}, int64_t{r.Status300}, int64_t{r.Status400},
                    int64_t{r.Status500}}) {
    out.WriteDecimal(v);
  }
  for (const auto* map : {r.SqlMap.get(), r.HttpcMap.get()}) {
    // A null map is written as the count 0, just like an empty one, so a reader cannot tell them
    // apart. The count precedes the entries, so the map must not change until the loop is done.
    out.WriteDecimal(map == nullptr ? 0 : map->Size());
    if (map == nullptr) continue;
    auto entries = map->Entries();
    while (entries.HasMoreElements()) {
      const auto e = entries.NextElement();
      out.WriteInt(e->GetKey());
      e->GetValue().Write(out);
    }
  }
}

// Gives the stored count and the size of the blob without decoding any record.
std::string StatServicePack::ToString() const {
  return fmt::format("StatService  {} , {} , {} ,records= {} ,bytes= {}\n", GetOID(), GetPCODE(),
                     GetTime(), record_count_, records_.size());
}

std::string StatSqlPack::ToString() const {
  return fmt::format("StatSql {},records= {}\n,bytes= {}\n", AbstractPack::ToString(),
                     record_count_, records_.size());
}

std::string StatHttpcPack::ToString() const {
  return fmt::format("StatHttpc  {} ,records= {} ,bytes= {}\n", AbstractPack::ToString(),
                     record_count_, records_.size());
}

}  // namespace common::pack
