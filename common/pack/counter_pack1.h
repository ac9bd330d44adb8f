#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/hmap/int_int_map.h"
#include "common/hmap/int_key_linked_map.h"
#include "common/hmap/linked_map.h"
#include "common/pack/pack.h"
#include "common/value/map_value.h"

namespace common::pack {

// The meter of one caller: total time, calls, errors and active calls. Acts never travels.
struct TxMeter {
  int64_t Time = 0;
  int32_t Count = 0;
  int32_t Error = 0;
  int32_t Actx = 0;
  std::vector<int16_t> Acts;

  // "[time= T , count= C , error= E , actx= A ]" and a line end.
  std::string ToString() const;
  bool operator==(const TxMeter&) const = default;
};

struct SqlMeter {
  TxMeter Tx;
  int64_t FetchCount = 0;
  int64_t FetchTime = 0;

  std::string ToString() const;
  bool operator==(const SqlMeter&) const = default;
};

struct HttpcMeter {
  TxMeter Tx;

  std::string ToString() const;
  bool operator==(const HttpcMeter&) const = default;
};

struct NETSTAT {
  int32_t Est = 0;
  int32_t FinW = 0;
  int32_t TimW = 0;
  int32_t CloW = 0;
  bool operator==(const NETSTAT&) const = default;
};

struct WEBSOCKET {
  int32_t Count = 0;
  int64_t In = 0;
  int64_t Out = 0;
  bool operator==(const WEBSOCKET&) const = default;
};

// The counter record of an application process (0x0201): one Blob of its figures in a fixed
// order, with presence bytes for the optional sections and a form byte on the meter tables that
// lets a reader take the older entry layout (no Actx, and no kind in the group meters). A
// reader skips the connection pools, Netstat and Websocket (they keep their values), takes the
// caller-by-project-object table in the layout the writer writes, and ignores what follows the
// last field. Read raises common::util::Exception for malformed input (an Extra that is not an
// integer-keyed map, a value body that does not read); the fields read before keep their new
// values. Write raises, writing nothing, for a short array over 255 elements.
// The fields are the record; the pack holds no lock.
// Const methods may be called concurrently; anything else needs external synchronization.
class CounterPack1 final : public AbstractPack {
 public:
  static constexpr int16_t kType = kCounterPack1;
  using OidMeters = hmap::IntKeyLinkedMap<TxMeter>;
  using SqlMeters = hmap::IntKeyLinkedMap<pack::SqlMeter>;
  using HttpcMeters = hmap::IntKeyLinkedMap<pack::HttpcMeter>;
  using KeyedMeters = hmap::LinkedMap<TxMeter>;

  // Starttime from the environment (see NewCounterPack1), the short arrays at their lengths.
  CounterPack1();

  int16_t GetPackType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text.
  std::string ToString() const override { return AbstractPack::ToString(); }

  uint8_t Version = 0;
  int32_t Duration = 0;
  int64_t Cputime = 0, HeapTot = 0, HeapUse = 0, HeapPerm = 0;
  int32_t HeapPendingFinalization = 0;
  int64_t HeapMax = 0;
  int32_t GcCount = 0;
  int64_t GcTime = 0;
  int32_t GcOldgenCount = 0, ServiceCount = 0, ServiceError = 0;
  int64_t ServiceTime = 0;
  float TxDbcTime = 0, TxSqlTime = 0, TxHttpcTime = 0;
  int32_t SqlCount = 0, SqlError = 0;
  int64_t SqlTime = 0, SqlFetchCount = 0, SqlFetchTime = 0;
  int32_t HttpcCount = 0, HttpcError = 0;
  int64_t HttpcTime = 0;
  int32_t ActSvcCount = 0;
  std::vector<int16_t> ActSvcSlice;
  float Cpu = 0, CpuSys = 0, CpuUsr = 0, CpuWait = 0, CpuSteal = 0, CpuIrq = 0, CpuProc = 0;
  int32_t CpuCores = 0;
  float Mem = 0, Swap = 0, Disk = 0;
  int64_t ThreadTotalStarted = 0;
  int32_t ThreadCount = 0, ThreadDaemon = 0, ThreadPeakCount = 0;
  int64_t Starttime = 0, PackDropped = 0;
  std::shared_ptr<hmap::IntIntMap> DbNumActive, DbNumIdle;
  std::optional<NETSTAT> Netstat;
  int32_t HostIp = 0, ProcFd = 0;
  float Tps = 0;
  int32_t RespTime = 0;
  float ArrivalRate = 0;
  int16_t ApType = 0;
  std::optional<WEBSOCKET> Websocket;
  int32_t MacHash = 0;
  std::shared_ptr<value::IntMapValue> Extra;
  int32_t Pid = 0;
  std::vector<std::string> ActiveStatKeys;
  std::vector<int16_t> ActiveStat;
  int32_t ThreadPoolActiveCount = 0, ThreadPoolQueueSize = 0;
  std::shared_ptr<OidMeters> TxcallerOidMeter;
  std::shared_ptr<KeyedMeters> TxcallerPOidMeter;
  std::shared_ptr<SqlMeters> SqlMeter;
  std::shared_ptr<HttpcMeters> HttpcMeter;
  std::shared_ptr<KeyedMeters> TxcallerGroupMeter;
  std::optional<TxMeter> TxcallerUnknown;
  int32_t ContainerKey = 0, ApdexSatisfied = 0, ApdexTolerated = 0, ApdexTotal = 0,
          ProcFdMax = 0;
  float Metering = 0;
  int32_t Resp90 = 0, Resp95 = 0;
  int64_t TimeSqrSum = 0;
  int64_t CollectIntervalMs = 0;

 private:
  void WriteBody(io::DataOutputX& out) const;
  void WriteMeters(io::DataOutputX& out) const;
  void ReadMeters(io::DataInputX& in);
};

// A new pack: Starttime is the environment variable QUORIX.starttime as a decimal integer (0
// when absent, empty or not decimal; INT64_MAX or INT64_MIN beyond the range), ActSvcSlice three
// and ActiveStat five zero counters, ActiveStatKeys "method", "sql", "httpc", "dbc", "socket".
std::unique_ptr<CounterPack1> NewCounterPack1();

// The decimal integer of QUORIX.starttime, as NewCounterPack1 takes it.
int64_t StarttimeFromEnvironment();

}  // namespace common::pack
