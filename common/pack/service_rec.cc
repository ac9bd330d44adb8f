/*
 * Accumulates call statistics: TimeCount holds one total, and ServiceRec combines many counters
 * with two maps of such totals. Calls enter a total through Add, and whole records are combined
 * through Merge, which passes its maps to MergeMap and from there to TimeCount::Merge. Sums go
 * through WrappingAdd, because plain signed overflow is undefined in C++.
 */
#include "common/pack/service_rec.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace common::pack {
namespace {

using hmap::WrappingAdd;

// Adds the totals of `other` into `mine` key by key. An absent or empty `other` changes nothing,
// so a null `mine` stays null. An existing `mine` is updated in place, which shows in every record
// that shares the map.
void MergeMap(std::shared_ptr<TimeCountMap>& mine, const std::shared_ptr<TimeCountMap>& other) {
  if (other == nullptr || other->Size() == 0) return;
  if (mine == nullptr) {
    // A map of its own rather than the other's pointer, so later changes to `other` don't reach
    // this record.
    mine = std::make_shared<TimeCountMap>(TimeCountMap::Create(other->Size(), 1.0f));
  }
  auto entries = other->Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    // A key that `mine` lacks yields a zero total, so merging {4, 0, 40} into it stores {4, 0,
    // 40}.
    TimeCount sum = mine->Get(e->GetKey());
    sum.Merge(e->GetValue());
    mine->Put(e->GetKey(), sum);
  }
}

std::string MapText(const std::shared_ptr<TimeCountMap>& m) {
  return m == nullptr ? "<nil>" : m->ToString();
}

}  // namespace

// A failed call counts in both Count and Error, and its time is summed like any other. The time is
// widened first, so Time wraps at 64 bits, not 32.
void TimeCount::Add(int32_t time, bool error) {
  Count = WrappingAdd(Count, 1);
  Time = WrappingAdd(Time, int64_t{time});
  if (error) Error = WrappingAdd(Error, 1);
}

void TimeCount::Merge(const TimeCount& other) {
  Count = WrappingAdd(Count, other.Count);
  Error = WrappingAdd(Error, other.Error);
  Time = WrappingAdd(Time, other.Time);
}

// Takes the Decimals in the order Write puts them. Count and Error are cut to 32 bits, while Time
// keeps its full width.
TimeCount& TimeCount::Read(io::DataInputX& in) {
  Count = static_cast<int32_t>(in.ReadDecimal());
  Error = static_cast<int32_t>(in.ReadDecimal());
  Time = in.ReadDecimal();
  return *this;
}

void TimeCount::Write(io::DataOutputX& out) const {
  out.WriteDecimal(Count).WriteDecimal(Error).WriteDecimal(Time);
}

std::string TimeCount::ToString() const {
  return fmt::format("[count= {} , error= {} , time= {} ]", Count, Error, Time);
}

void ServiceRec::Merge(const ServiceRec& o) {
  Profiled = Profiled || o.Profiled;
  // A braced list has a single element type, so the 32-bit counters are summed here and the 64-bit
  // sums in the loop below. Each pair holds a pointer into this record and a copy of the other's
  // value; a new counter must be added to the list of its width.
  for (auto [mine, theirs] : {std::pair{&Count, o.Count}, {&Error, o.Error},
                              {&Actived, o.Actived}, {&SqlCount, o.SqlCount},
                              {&SqlFetch, o.SqlFetch}, {&SqlUpdateRecord, o.SqlUpdateRecord},
                              {&SqlCommitCount, o.SqlCommitCount}, {&SqlSelect, o.SqlSelect},
                              {&SqlUpdate, o.SqlUpdate}, {&SqlDelete, o.SqlDelete},
                              {&SqlInsert, o.SqlInsert}, {&SqlOthers, o.SqlOthers},
                              {&HttpcCount, o.HttpcCount}, {&Status200, o.Status200},
                              {&Status300, o.Status300}, {&Status400, o.Status400},
                              {&Status500, o.Status500}}) {
    *mine = WrappingAdd(*mine, theirs);
  }
  for (auto [mine, theirs] :
       {std::pair{&TimeSum, o.TimeSum}, {&TimeStd, o.TimeStd}, {&SqlTime, o.SqlTime},
        {&SqlFetchTime, o.SqlFetchTime}, {&HttpcTime, o.HttpcTime}, {&MallocSum, o.MallocSum},
        {&CpuSum, o.CpuSum}}) {
    *mine = WrappingAdd(*mine, theirs);
  }
  TimeMin = std::min(TimeMin, o.TimeMin);
  TimeMax = std::max(TimeMax, o.TimeMax);
  MergeMap(SqlMap, o.SqlMap);
  MergeMap(HttpcMap, o.HttpcMap);
}

std::string ServiceRec::ToString() const {
  // The arguments fill the placeholders by position, so a new field needs its text and its
  // argument at the same place in both lists.
  return fmt::format(
      "ServiceRec [hash= {} , profiled= {} , count= {} , error= {} , actived= {} , time_sum= {} "
      ", time_std= {} , time_min= {} , time_max= {} , sql_count= {} , sql_time= {} , sql_fetch= "
      "{} , sql_fetch_time= {} , sql_update_record= {} , sql_commit_count= {} , sql_select= {} "
      ", sql_update= {} , sql_delete= {} , sql_insert= {} , sql_others= {} , httpc_count= {} , "
      "httpc_time= {} , malloc_sum= {} , cpu_sum= {} , status200= {} , status300= {} , "
      "status400= {} , status500= {} , sqlMap= {} , httpcMap= {} ]\n",
      Hash, Profiled, Count, Error, Actived, TimeSum, TimeStd, TimeMin, TimeMax, SqlCount,
      SqlTime, SqlFetch, SqlFetchTime, SqlUpdateRecord, SqlCommitCount, SqlSelect, SqlUpdate,
      SqlDelete, SqlInsert, SqlOthers, HttpcCount, HttpcTime, MallocSum, CpuSum, Status200,
      Status300, Status400, Status500, MapText(SqlMap), MapText(HttpcMap));
}

}  // namespace common::pack
