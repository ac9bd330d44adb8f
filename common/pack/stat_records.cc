/*
 * Merges, measures and serializes the SQL, HTTP-call and error records. The first two share their
 * timing figures, so templates handle merging, writing and reading those, and each record adds its
 * own fields around them. Fields carry no tags, which makes the order of calls in each Write and
 * Read pair the format itself. Sums wrap on overflow instead of being undefined.
 */
#include "common/pack/stat_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {
namespace {

using hmap::WrappingAdd;
using hmap::WrappingMul;
using hmap::WrappingSub;

// Tells a reader that Service follows; older writers put a count of 0 or more here.
constexpr int64_t kMarker = -1;

using hmap::Low32;

// Both halves become unsigned before they are joined, since a negative lower half would otherwise
// be sign-extended over the upper one. Upper 1 and lower -1 give 0x00000001FFFFFFFF.
int64_t PackHalves(int32_t upper, int32_t lower) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(upper)) << 32) |
                              static_cast<uint32_t>(lower));
}

// In 64-bit integer arithmetic that wraps, as the records' senders compute it.
double Deviation(int32_t count, int64_t sum, int64_t sqr_sum) {
  // Guards the two divisions by n below.
  if (count == 0) return 0;
  const int64_t n = count;
  const int64_t avg = hmap::WrappingDiv(sum, n);
  // Sum of squares + n * avg^2 - 2 * avg * sum. For 2 calls with sum 30 and squares 500, avg is
  // 15, spread is 500 + 450 - 900 = 50, the variance 25 and the result 5.
  const int64_t spread = WrappingSub(WrappingAdd(sqr_sum, WrappingMul(WrappingMul(n, avg), avg)),
                                     WrappingMul(WrappingMul(int64_t{2}, avg), sum));
  const int64_t var = hmap::WrappingDiv(spread, n);
  // Truncated averages, wrapping or inconsistent input can make the variance negative, and its
  // root would be NaN.
  return var < 0 ? 0 : std::sqrt(static_cast<double>(var));
}

// The shared part of the SQL and HTTP-call merges.
template <typename Rec>
void MergeTimes(Rec& mine, const Rec& other) {
  mine.CountTotal = WrappingAdd(mine.CountTotal, other.CountTotal);
  mine.CountError = WrappingAdd(mine.CountError, other.CountError);
  mine.TimeSum = WrappingAdd(mine.TimeSum, other.TimeSum);
  mine.TimeStd = WrappingAdd(mine.TimeStd, other.TimeStd);
  mine.TimeMax = std::max(mine.TimeMax, other.TimeMax);
  mine.TimeMin = std::min(mine.TimeMin, other.TimeMin);
  // 0 means not set, so the first nonzero Service met in a series of merges stays.
  if (mine.Service == 0) mine.Service = other.Service;
}

template <typename Rec>
void WriteCounts(io::DataOutputX& out, const Rec& r) {
  // The marker sits between the counts and the times, where ReadCounts expects it.
  out.WriteDecimal(r.CountTotal).WriteDecimal(r.CountError).WriteDecimal(kMarker);
  out.WriteDecimal(r.TimeSum).WriteDecimal(r.TimeStd).WriteDecimal(r.TimeMin);
  out.WriteDecimal(r.TimeMax);
}

// Returns whether Service follows.
template <typename Rec>
bool ReadCounts(io::DataInputX& in, Rec& r) {
  // The marker has to be consumed for older records too, or the times after it would be read one
  // place off.
  r.CountTotal = Low32(in.ReadDecimal());
  r.CountError = Low32(in.ReadDecimal());
  const bool service = Low32(in.ReadDecimal()) < 0;
  r.TimeSum = in.ReadDecimal();
  r.TimeStd = in.ReadDecimal();
  r.TimeMin = Low32(in.ReadDecimal());
  r.TimeMax = Low32(in.ReadDecimal());
  // Service is left to the caller because its distance differs: three more Decimals come first in
  // SqlRec, none in HttpcRec.
  return service;
}

}  // namespace

int64_t SqlRec::Key() const { return PackHalves(Dbc, Sql); }

void SqlRec::Merge(const SqlRec& other) {
  MergeTimes(*this, other);
  FetchCount = WrappingAdd(FetchCount, other.FetchCount);
  FetchTime = WrappingAdd(FetchTime, other.FetchTime);
  UpdateCount = WrappingAdd(UpdateCount, other.UpdateCount);
}

double SqlRec::GetDeviation() const { return Deviation(CountTotal, TimeSum, TimeStd); }

void SqlRec::Write(io::DataOutputX& out) const {
  out.WriteInt(Dbc).WriteInt(Sql).WriteByte(SqlCrud);
  WriteCounts(out, *this);
  out.WriteDecimal(FetchCount).WriteDecimal(FetchTime).WriteDecimal(UpdateCount);
  out.WriteDecimal(Service);
}

SqlRec& SqlRec::Read(io::DataInputX& in) {
  Dbc = in.ReadInt();
  Sql = in.ReadInt();
  SqlCrud = in.ReadByte();
  const bool service = ReadCounts(in, *this);
  FetchCount = in.ReadDecimal();
  FetchTime = in.ReadDecimal();
  UpdateCount = in.ReadDecimal();
  // Reading on without the marker would take bytes that do not belong to this record.
  if (service) Service = Low32(in.ReadDecimal());
  return *this;
}

void HttpcRec::Merge(const HttpcRec& other) { MergeTimes(*this, other); }

double HttpcRec::GetDeviation() const { return Deviation(CountTotal, TimeSum, TimeStd); }

std::string HttpcRec::ToString() const {
  return fmt::format(
      "HttpRec  url= {} ,host= {} ,port= {} ,count_total= {} ,count_error= {} ,time_sum= {} "
      ",time_std= {} ,time_min= {} ,time_max= {}\n",
      Url, Host, Port, CountTotal, CountError, TimeSum, TimeStd, TimeMin, TimeMax);
}

void HttpcRec::Write(io::DataOutputX& out) const {
  out.WriteInt(Url).WriteInt(Host).WriteInt(Port);
  WriteCounts(out, *this);
  out.WriteDecimal(Service);
}

HttpcRec& HttpcRec::Read(io::DataInputX& in) {
  Url = in.ReadInt();
  Host = in.ReadInt();
  Port = in.ReadInt();
  // The call in the condition also fills the counts and times, so it must run before Service is
  // read.
  if (ReadCounts(in, *this)) Service = Low32(in.ReadDecimal());
  return *this;
}

int64_t ErrorRec::GetKey() const { return PackHalves(ClassHash, Service); }

void ErrorRec::Merge(const ErrorRec& other) { Count = WrappingAdd(Count, other.Count); }

void ErrorRec::Write(io::DataOutputX& out) const {
  out.WriteInt(ClassHash).WriteInt(Service).WriteLong(SnapSeq).WriteDecimal(Msg);
  out.WriteDecimal(Count);
}

ErrorRec& ErrorRec::Read(io::DataInputX& in) {
  ClassHash = in.ReadInt();
  Service = in.ReadInt();
  SnapSeq = in.ReadLong();
  // Decimals are read as 64-bit values and brought down to the 32-bit fields here.
  Msg = Low32(in.ReadDecimal());
  Count = Low32(in.ReadDecimal());
  return *this;
}

}  // namespace common::pack
