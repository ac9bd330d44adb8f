#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/hmap/int_key_map.h"

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::pack {

// Calls, failed calls and their summed time, for one SQL statement or outgoing HTTP call of a
// service. Written as three Decimals. Sums wrap on their own width.
// Const methods may be called concurrently; anything else needs external synchronization.
struct TimeCount {
  int32_t Count = 0;
  int32_t Error = 0;
  int64_t Time = 0;

  void Add(int32_t time, bool error);
  void Merge(const TimeCount& other);
  TimeCount Copy() const { return *this; }
  TimeCount& Read(io::DataInputX& in);
  void Write(io::DataOutputX& out) const;
  // "[count= C , error= E , time= T ]", for the maps' text forms.
  std::string ToString() const;
  bool operator==(const TimeCount&) const = default;
};

using TimeCountMap = hmap::IntKeyMap<TimeCount>;

// The transactions of one service over an interval, with per-statement and per-call aggregates.
// Merge absorbs another record of the same service: sums wrap on each field's own width,
// TimeMin and TimeMax take the smaller and larger value (a TimeMin of 0 stays 0), and the maps
// take copies of the other's entries. Written by StatServicePack::WriteRec; nothing reads it.
// A copy of a record shares its maps with the original.
// Const methods may be called concurrently; anything else needs external synchronization.
struct ServiceRec {
  int32_t Hash = 0;
  bool Profiled = false;
  int32_t Count = 0, Error = 0, Actived = 0;
  int64_t TimeSum = 0, TimeStd = 0;
  int32_t TimeMin = 0, TimeMax = 0;
  int32_t SqlCount = 0;
  int64_t SqlTime = 0;
  int32_t SqlFetch = 0;
  int64_t SqlFetchTime = 0;
  int32_t SqlUpdateRecord = 0, SqlCommitCount = 0, SqlSelect = 0, SqlUpdate = 0, SqlDelete = 0,
          SqlInsert = 0, SqlOthers = 0;
  int32_t HttpcCount = 0;
  int64_t HttpcTime = 0, MallocSum = 0, CpuSum = 0;
  int32_t Status200 = 0, Status300 = 0, Status400 = 0, Status500 = 0;
  std::shared_ptr<TimeCountMap> SqlMap;
  std::shared_ptr<TimeCountMap> HttpcMap;

  ServiceRec& SetUrlHash(int32_t hash) {
    Hash = hash;
    return *this;
  }
  void Merge(const ServiceRec& other);
  // "ServiceRec [hash= H , profiled= ..." and a line feed.
  std::string ToString() const;
};

}  // namespace common::pack
