// Encodes and decodes two records, each beside the same record as a protobuf message:
// - a TagCountPack shaped like the agent's container record (category "container", 19 text
//   tags, 45 figures of the kinds the agent puts: floats, longs and Decimals), against a
//   message with a string map and a double map;
// - a CounterPack1 filled as an application agent sends it (the process figures, the short
//   arrays, the pools, and a few callers, databases and remote hosts in each meter table),
//   against a message of the same fields with the tables as maps and repeated entries.
// Encoding writes a built record into a reused buffer on both sides; decoding makes a new pack
// with ToPack, as the receiver does, while protobuf parses into one reused message (its usual
// fast way). Both decoders sum some of the figures they read, so neither can skip work.
// After the runs it prints each side's records per second and the ratios ours/protobuf.

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/proto/pack_bench.pb.h"
#include "common/io/data_output_x.h"
#include "common/pack/counter_pack1.h"
#include "common/pack/pack_io.h"
#include "common/pack/put_conversion.h"
#include "common/pack/tagged_pack.h"
#include "common/util/lang/pkind.h"
#include "common/util/lang/poid.h"
#include "common/value/map_value.h"
#include "common/value/scalar_values.h"

namespace {

using common::io::Bytes;
using common::io::DataOutputX;
using common::pack::CounterPack1;
using common::pack::TagCountPack;
using common::pack::TxMeter;
using qx::bench::ContainerRecord;
using qx::bench::CounterRecord;

// Both records take their tags from this table. The protobuf side is a map, so a repeated key
// would leave it with fewer tags than there are rows here. Neither Fold reads tags, so a decoding
// mistake in them would not show in the sums.
constexpr const char* kTags[][2] = {
    {"containerId", "5f1c0a9be2d4478a9c3e11aa0b7d6e2f90c4b1a8d3e5f60718293a4b5c6d7e8f"},
    {"name", "payments-api"},
    {"agentOid", "-1283746512"},
    {"agentPcode", "1099511627776"},
    {"command", "/usr/local/bin/payments-api --config /etc/payments/config.yaml"},
    {"containerKey", "1948573621"},
    {"created", "1734567890123"},
    {"image", "registry.example.com/shop/payments-api:2.14.3"},
    {"imageHash", "-918273645"},
    {"imageId", "sha256:3b4f0c8e2a1d9b7c6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d"},
    {"namespace", "shop-prod"},
    {"namespaceHash", "628394715"},
    {"onode", "-5738291"},
    {"onodeName", "worker-node-07.cluster.local"},
    {"podHash", "374829156"},
    {"podName", "payments-api-7d9f8c6b5d-x2k4p"},
    {"replicaSetHash", "-192837465"},
    {"replicaSetName", "payments-api-7d9f8c6b5d"},
    {"quorix_project", "shop-prod"},
};

// Selects how MakeContainerPack stores a figure: as a float, as a long value built explicitly, or
// through the int64_t overload of Put.
enum Kind { kFloat, kLong, kDecimal };

// The value is a double for every kind and is cast when it is put. The whole numbers in the table
// are far below 2^53, so the double holds them exactly.
struct Field {
  const char* name;
  Kind kind;
  double value;
};

// Every figure is a multiple of 1/64 (48.828125 is 3125/64), so the double sums are exact whatever
// order the entries are visited in, and the decode runs can compare them with !=. A figure like
// 0.1 has no exact binary form and could make the sum depend on the order. Names must be distinct:
// a repeated one would be counted twice in the fixture's sum but held once in the protobuf map.
constexpr Field kFields[] = {
    {"cpu_user", kFloat, 12.5},           {"cpu_user_millis", kFloat, 250},
    {"cpu_sys", kFloat, 3.25},            {"cpu_sys_millis", kFloat, 65},
    {"cpu_total", kFloat, 15.75},         {"cpu_total_millis", kFloat, 315},
    {"mem_usage", kLong, 734003200},      {"mem_totalrss", kLong, 524288000},
    {"blkio_rbps", kFloat, 40960},        {"blkio_riops", kFloat, 10},
    {"blkio_wbps", kFloat, 81920},        {"blkio_wiops", kFloat, 20},
    {"cpu_per_quota", kFloat, 31.5},      {"cpu_per_request", kFloat, 63},
    {"mem_percent", kFloat, 48.828125},   {"cpu_quota", kDecimal, 2000},
    {"cpu_quota_percent", kFloat, 25},    {"mem_limit", kDecimal, 1073741824},
    {"cpu_request", kDecimal, 500},       {"mem_request", kDecimal, 536870912},
    {"cpu_throttledperiods", kLong, 17},  {"cpu_throttledtime", kLong, 912345678},
    {"mem_failcnt", kDecimal, 0},         {"mem_maxusage", kLong, 901775360},
    {"mem_per_request", kFloat, 97.65625}, {"mem_totalcache", kLong, 209715200},
    {"mem_totalpgfault", kLong, 1234567}, {"mem_totalrss_percent", kFloat, 48.828125},
    {"mem_totalunevictable", kLong, 0},   {"mem_workingset", kLong, 629145600},
    {"mem_inactivefile", kLong, 104857600}, {"network_rbps", kFloat, 123456},
    {"network_rdropped", kLong, 3},       {"network_rerror", kLong, 0},
    {"network_riops", kFloat, 812},       {"network_wbps", kFloat, 654321},
    {"network_wdropped", kLong, 1},       {"network_werror", kLong, 0},
    {"network_wiops", kFloat, 905},       {"node_cpu", kFloat, 37.5},
    {"node_mem", kFloat, 61.25},          {"restart_count", kDecimal, 2},
    {"state", kDecimal, 114},             {"status", kDecimal, 1},
    {"ready", kDecimal, 1},
};
// Adding or dropping a row stops the build, so the record keeps the shape that the results are
// quoted for.
static_assert(std::size(kTags) == 19 && std::size(kFields) == 45);

std::unique_ptr<TagCountPack> MakeContainerPack() {
  auto owned = common::pack::NewTagCountPack();
  TagCountPack& p = *owned;
  p.SetPCODE(1099511627776);
  p.SetOID(-1283746512);
  p.SetTime(1734567890123);
  p.SetCategory("container");
  for (const auto& [k, v] : kTags) {
    p.PutTag(k, v);
  }
  for (const Field& f : kFields) {
    // The cast picks the stored type, and with it the encoding that is being timed. kLong has to
    // build its value itself, because a bare int64_t goes to the overload that kDecimal uses.
    switch (f.kind) {
      case kFloat:
        p.Put(f.name, static_cast<float>(f.value));
        break;
      case kLong:
        p.Put(f.name, common::value::NewLongValue(static_cast<int64_t>(f.value)));
        break;
      case kDecimal:
        p.Put(f.name, static_cast<int64_t>(f.value));
        break;
    }
  }
  return owned;
}

// The container record on both sides, and the sum Fold gives for it.
struct ContainerFixture {
  using PackType = TagCountPack;
  using Message = ContainerRecord;

  // Members are initialized in the order they are declared, so the owner must stay above the
  // reference that binds to it.
  std::unique_ptr<TagCountPack> owned = MakeContainerPack();
  const TagCountPack& pack = *owned;
  ContainerRecord message;
  Bytes ours;
  std::string protobuf;
  double fold = 0;

  ContainerFixture() {
    ours = common::pack::ToBytesPack(pack);  // also fixes the tag hash, as a sent pack has it
    message.set_pcode(pack.GetPCODE());
    message.set_oid(pack.GetOID());
    message.set_time(pack.GetTime());
    message.set_category(pack.GetCategory());
    // Must follow the ToBytesPack call above, or the message could carry a different hash from the
    // encoded pack.
    message.set_tag_hash(pack.GetTagHash());
    for (const auto& [k, v] : kTags) {
      (*message.mutable_tags())[k] = v;
    }
    // Figures are read back from the pack and not from kFields, so the message gets what the pack
    // stored after the casts. The expected sum is built here by name lookup, independently of
    // Fold, which gives the decode runs something separate to check against.
    for (const Field& f : kFields) {
      (*message.mutable_data())[f.name] = pack.GetFloat(f.name);
      fold += pack.GetFloat(f.name);
    }
    message.SerializeToString(&protobuf);
  }
};

// Converts every value to a double whatever its stored type, so the decoder's values are really
// read. The result must equal that of the ContainerRecord overload for the same record.
double Fold(const TagCountPack& p) {
  double sum = 0;
  p.Data().ForEach([&sum](const std::string&, const common::value::ValuePtr& v) {
    sum += common::pack::NumberAsDouble(v.get());
  });
  return sum;
}

// A protobuf map has no fixed iteration order. The sum still matches the pack's because the
// figures in kFields add up exactly in a double.
double Fold(const ContainerRecord& m) {
  double sum = 0;
  for (const auto& [k, v] : m.data()) {
    sum += v;
  }
  return sum;
}

// One entry of a meter table. Plain fields, because TxMeter is not a literal type.
struct MeterRow {
  int64_t pcode;  // the project of a two-part key, else 0
  int32_t key;    // an object id, a hash of a database or host, or an object kind
  int64_t time;
  int32_t count;
  int32_t error;
  int32_t actx;
  int64_t fetch_count;  // database meters only
  int64_t fetch_time;
};

// This is 2^40, so project codes here do not fit in 32 bits.
constexpr int64_t kPcode = 1099511627776;

// Five seconds of a busy web application: callers by object id, the same callers seen from
// other projects, callers by kind, its databases and the remote hosts it calls.
constexpr MeterRow kOidMeters[] = {
    {0, -1283746001, 184210, 612, 3, 2, 0, 0}, {0, 917364528, 96512, 344, 0, 1, 0, 0},
    {0, -402918377, 41873, 120, 1, 0, 0, 0},   {0, 1648203915, 22741, 87, 0, 0, 0, 0},
    {0, -2019384756, 9120, 31, 0, 1, 0, 0},    {0, 338291047, 1204, 6, 0, 0, 0, 0},
};
constexpr MeterRow kPOidMeters[] = {
    {kPcode + 1, -738291044, 52311, 140, 2, 1, 0, 0},
    {kPcode + 1, 1093847562, 18220, 64, 0, 0, 0, 0},
    {kPcode + 7, -12983741, 3305, 9, 0, 0, 0, 0},
};
// Key 1 appears under two projects, so only the pair of project and key is unique. That is why the
// two-part tables become repeated entries in the message and not maps keyed by an integer.
constexpr MeterRow kGroupMeters[] = {
    {kPcode, 1, 228930, 905, 4, 3, 0, 0},
    {kPcode, 2, 46120, 163, 0, 1, 0, 0},
    {kPcode + 1, 1, 70531, 204, 2, 1, 0, 0},
};
// The first two keys are also the keys of the connection pools in FillTables, so those databases
// appear in both places. Of the meter tables, this one alone fills the two fetch columns.
constexpr MeterRow kSqlMeters[] = {
    {0, -1739264518, 71234, 2950, 1, 2, 11240, 3120},
    {0, 584920371, 20118, 1012, 1, 1, 3870, 988},
    {0, -90817263, 6102, 211, 0, 0, 187, 201},
    {0, 1290384756, 1311, 37, 0, 0, 23, 12},
};
constexpr MeterRow kHttpcMeters[] = {
    {0, 2077316542, 38120, 201, 1, 1, 0, 0},
    {0, -1564732901, 14377, 93, 0, 0, 0, 0},
    {0, 448120957, 1824, 16, 0, 0, 0, 0},
};

// Takes just the four common figures. The row's key goes into the map separately, the fetch
// columns are used by the SqlMeter lambda, and the last member of TxMeter stays empty.
TxMeter Tx(const MeterRow& r) { return TxMeter{r.time, r.count, r.error, r.actx, {}}; }

// Builds a table keyed by the row's key alone; `make` turns a row into the map's value type. The
// project is ignored, so rows that differ only in pcode need Keyed instead.
template <typename Map, typename Make>
std::shared_ptr<Map> IntKeyed(std::span<const MeterRow> rows, Make make) {
  auto map = std::make_shared<Map>();
  for (const MeterRow& r : rows) map->Put(r.key, make(r));
  return map;
}

// Builds a table whose key is the pair of project and key. The map type does not record which Key
// was used, so SetKeyed must later be given the same one.
template <typename Key>
std::shared_ptr<CounterPack1::KeyedMeters> Keyed(std::span<const MeterRow> rows) {
  auto map = std::make_shared<CounterPack1::KeyedMeters>();
  for (const MeterRow& r : rows) map->Put(std::make_shared<const Key>(r.pcode, r.key), Tx(r));
  return map;
}

// Calls f(key, value) for each entry of an IntKeyLinkedMap, LinkedMap or IntIntMap.
template <typename Map, typename F>
void ForEachEntry(const Map& map, F f) {
  auto entries = map.Entries();
  while (entries.HasMoreElements()) {
    // NextElement moves the enumeration on, so it is called once per round and both key and value
    // are read from the entry it returned.
    const auto e = entries.NextElement();
    f(e->GetKey(), e->GetValue());
  }
}

// Heap, collector, processor and thread figures of a JVM with a 2 GiB heap on 8 cores.
void FillProcess(CounterPack1& p) {
  p.Version = 3;
  p.Duration = 5000;
  p.Cputime = 1840;
  p.HeapTot = 1073741824;
  p.HeapUse = 612368384;
  p.HeapPerm = 134217728;
  p.HeapPendingFinalization = 0;
  // 2 GiB is 2^31, one more than a signed 32-bit integer can hold. The figures above keep to it:
  // 584 MiB used of 1 GiB allocated.
  p.HeapMax = 2147483648;
  p.GcCount = 4;
  p.GcTime = 38;
  p.GcOldgenCount = 0;
  // The total equals the system and user shares below, 6.25 + 31.25 = 37.5; wait and interrupt
  // time are not part of it. These fractions are exact in binary, so a float holds them without
  // rounding.
  p.Cpu = 37.5f;
  p.CpuSys = 6.25f;
  p.CpuUsr = 31.25f;
  p.CpuWait = 0.5f;
  p.CpuSteal = 0;
  p.CpuIrq = 0.25f;
  p.CpuProc = 12.5f;
  p.CpuCores = 8;
  p.Mem = 61.25f;
  p.Swap = 0;
  p.Disk = 47.5f;
  p.ThreadTotalStarted = 1834;
  p.ThreadCount = 214;
  p.ThreadDaemon = 187;
  p.ThreadPeakCount = 231;
  p.Starttime = 1734500000000;
  p.PackDropped = 0;
  // The first octet is in the top byte: 10 * 2^24 + 2 * 256 + 15 = 167772687.
  p.HostIp = 167772687;  // 10.0.2.15
  p.ProcFd = 1893;
  p.ProcFdMax = 65536;
  p.ApType = 1;
  p.MacHash = -1739264519;
  p.Pid = 48213;
  p.ContainerKey = 1948573621;
}

// The service, database and outgoing call figures of the interval.
void FillService(CounterPack1& p) {
  p.ServiceCount = 1523;
  p.ServiceError = 7;
  p.ServiceTime = 312456;
  p.TxDbcTime = 1.5f;
  p.TxSqlTime = 42.25f;
  p.TxHttpcTime = 18.75f;
  p.SqlCount = 4210;
  p.SqlError = 2;
  p.SqlTime = 98765;
  p.SqlFetchCount = 15320;
  p.SqlFetchTime = 4321;
  p.HttpcCount = 310;
  p.HttpcError = 1;
  p.HttpcTime = 54321;
  p.ActSvcCount = 12;
  // The three slices add up to ActSvcCount, 8 + 3 + 1 = 12, and so do the five entries of
  // ActiveStat. Keep the totals in step when changing one of them.
  p.ActSvcSlice = {8, 3, 1};
  p.ActiveStat = {8, 2, 1, 0, 1};
  p.Tps = 304.5f;
  // Agrees with the totals above: 312456 / 1523 is about 205.
  p.RespTime = 205;
  p.ArrivalRate = 305.25f;
  p.ThreadPoolActiveCount = 24;
  p.ThreadPoolQueueSize = 3;
  p.ApdexSatisfied = 1420;
  p.ApdexTolerated = 88;
  // The same number as ServiceCount. Satisfied and tolerated make 1508 of it, which leaves 15 in
  // neither group.
  p.ApdexTotal = 1523;
  p.Metering = 1;
  p.Resp90 = 480;
  p.Resp95 = 730;
  p.TimeSqrSum = 187654321012;
}

// Two connection pools, the TCP states, three extra figures and the meter tables.
void FillTables(CounterPack1& p) {
  // Both pool maps use the same two keys, so each pool has an active and an idle count: 6 + 14 =
  // 20 connections in the first and 2 + 8 = 10 in the second. The maps must be created before
  // anything is put in them.
  p.DbNumActive = std::make_shared<common::hmap::IntIntMap>();
  p.DbNumActive->Put(-1739264518, 6);
  p.DbNumActive->Put(584920371, 2);
  p.DbNumIdle = std::make_shared<common::hmap::IntIntMap>();
  p.DbNumIdle->Put(-1739264518, 14);
  p.DbNumIdle->Put(584920371, 8);
  p.Netstat = common::pack::NETSTAT{412, 3, 57, 1};
  p.Extra = common::value::NewIntMapValue();
  p.Extra->PutLong(1, 12);
  p.Extra->PutLong(2, 3);
  p.Extra->PutLong(3, 4096);
  p.TxcallerOidMeter = IntKeyed<CounterPack1::OidMeters>(kOidMeters, Tx);
  p.TxcallerPOidMeter = Keyed<common::util::lang::POID>(kPOidMeters);
  p.SqlMeter = IntKeyed<CounterPack1::SqlMeters>(kSqlMeters, [](const MeterRow& r) {
    return common::pack::SqlMeter{Tx(r), r.fetch_count, r.fetch_time};
  });
  p.HttpcMeter = IntKeyed<CounterPack1::HttpcMeters>(
      kHttpcMeters, [](const MeterRow& r) { return common::pack::HttpcMeter{Tx(r)}; });
  p.TxcallerGroupMeter = Keyed<common::util::lang::PKIND>(kGroupMeters);
  // A single meter with no key, so it is held beside the tables and not in one. SetTables and both
  // Folds test for its presence first.
  p.TxcallerUnknown = TxMeter{1234, 17, 0, 1, {}};
}

// Sets the header, then the three groups of figures. OKIND and ONODE keep their defaults, which
// SetFigures copies as they are. SetTables dereferences the pools, Extra and the meter tables
// without a null check, so FillTables must go on creating all of them.
std::unique_ptr<CounterPack1> MakeCounterPack() {
  auto p = common::pack::NewCounterPack1();
  p->SetPCODE(kPcode);
  p->SetOID(-1283746512);
  p->SetTime(1734567890123);
  FillProcess(*p);
  FillService(*p);
  FillTables(*p);
  return p;
}

// The fifth member of TxMeter is not carried over; Tx leaves it empty, so the two records still
// hold the same figures.
void SetTx(qx::bench::TxMeter& m, const TxMeter& t) {
  m.set_time(t.Time);
  m.set_count(t.Count);
  m.set_error(t.Error);
  m.set_actx(t.Actx);
}

// Copies a two-part table into repeated entries. Add appends, so the target field must be empty
// beforehand, as it is in a fresh message.
template <typename Key>
void SetKeyed(google::protobuf::RepeatedPtrField<qx::bench::KeyedMeter>& out,
              const CounterPack1::KeyedMeters& map) {
  ForEachEntry(map, [&out](const auto& key, const TxMeter& t) {
    // The cast is unchecked: Key must be the type that Keyed built this table with, or the
    // behaviour is undefined. Both key types give their second part through GetOid, including
    // PKIND, where it is an object kind.
    const Key& k = static_cast<const Key&>(*key);
    qx::bench::KeyedMeter& e = *out.Add();
    e.set_pcode(k.GetPCode());
    e.set_key(k.GetOid());
    SetTx(*e.mutable_meter(), t);
  });
}

// The header and the figures before the connection pools, in the order of the pack.
void SetFigures(CounterRecord& m, const CounterPack1& p) {
  m.set_pcode(p.GetPCODE());
  m.set_oid(p.GetOID());
  m.set_okind(p.GetOKIND());
  m.set_onode(p.GetONODE());
  m.set_time(p.GetTime());
  m.set_duration(p.Duration);
  m.set_cputime(p.Cputime);
  m.set_heap_tot(p.HeapTot);
  m.set_heap_use(p.HeapUse);
  m.set_heap_perm(p.HeapPerm);
  m.set_heap_pending_finalization(p.HeapPendingFinalization);
  m.set_gc_count(p.GcCount);
  m.set_gc_time(p.GcTime);
  m.set_service_count(p.ServiceCount);
  m.set_service_error(p.ServiceError);
  m.set_service_time(p.ServiceTime);
  m.set_sql_count(p.SqlCount);
  m.set_sql_error(p.SqlError);
  m.set_sql_time(p.SqlTime);
  m.set_sql_fetch_count(p.SqlFetchCount);
  m.set_sql_fetch_time(p.SqlFetchTime);
  m.set_httpc_count(p.HttpcCount);
  m.set_httpc_error(p.HttpcError);
  m.set_httpc_time(p.HttpcTime);
  m.set_act_svc_count(p.ActSvcCount);
  // Adds to a repeated field, so calling this twice on one message would double the entries,
  // whereas the plain setters would just overwrite.
  for (int16_t v : p.ActSvcSlice) m.add_act_svc_slice(v);
  m.set_cpu(p.Cpu);
  m.set_cpu_sys(p.CpuSys);
  m.set_cpu_usr(p.CpuUsr);
  m.set_cpu_wait(p.CpuWait);
  m.set_cpu_steal(p.CpuSteal);
  m.set_cpu_irq(p.CpuIrq);
  m.set_cpu_proc(p.CpuProc);
  m.set_cpu_cores(p.CpuCores);
  m.set_mem(p.Mem);
  m.set_swap(p.Swap);
  m.set_disk(p.Disk);
  m.set_thread_total_started(p.ThreadTotalStarted);
  m.set_thread_count(p.ThreadCount);
  m.set_thread_daemon(p.ThreadDaemon);
  m.set_thread_peak_count(p.ThreadPeakCount);
}

// The figures between and after the tables.
void SetMoreFigures(CounterRecord& m, const CounterPack1& p) {
  m.set_proc_fd(p.ProcFd);
  m.set_tps(p.Tps);
  m.set_resp_time(p.RespTime);
  m.set_ap_type(p.ApType);
  m.set_starttime(p.Starttime);
  m.set_pack_dropped(p.PackDropped);
  m.set_host_ip(p.HostIp);
  m.set_mac_hash(p.MacHash);
  m.set_pid(p.Pid);
  for (int16_t v : p.ActiveStat) m.add_active_stat(v);
  m.set_thread_pool_active_count(p.ThreadPoolActiveCount);
  m.set_thread_pool_queue_size(p.ThreadPoolQueueSize);
  m.set_container_key(p.ContainerKey);
  m.set_tx_dbc_time(p.TxDbcTime);
  m.set_tx_sql_time(p.TxSqlTime);
  m.set_tx_httpc_time(p.TxHttpcTime);
  m.set_apdex_satisfied(p.ApdexSatisfied);
  m.set_apdex_tolerated(p.ApdexTolerated);
  m.set_arrival_rate(p.ArrivalRate);
  m.set_gc_oldgen_count(p.GcOldgenCount);
  m.set_version(p.Version);
  m.set_heap_max(p.HeapMax);
  m.set_proc_fd_max(p.ProcFdMax);
  m.set_metering(p.Metering);
  m.set_apdex_total(p.ApdexTotal);
  m.set_resp90(p.Resp90);
  m.set_resp95(p.Resp95);
  m.set_time_sqr_sum(p.TimeSqrSum);
}

// REQUIRES: the pools, Extra and the meter tables are present, as MakeCounterPack makes them.
void SetTables(CounterRecord& m, const CounterPack1& p) {
  ForEachEntry(*p.DbNumActive, [&m](int32_t k, int32_t v) { (*m.mutable_db_num_active())[k] = v; });
  ForEachEntry(*p.DbNumIdle, [&m](int32_t k, int32_t v) { (*m.mutable_db_num_idle())[k] = v; });
  // Optional parts are touched only when the pack has them, because calling a mutable_ accessor
  // marks a sub-message as present and adds bytes to the encoding even if its fields are zero.
  if (p.Netstat.has_value()) {
    m.mutable_netstat()->set_est(p.Netstat->Est);
    m.mutable_netstat()->set_fin_w(p.Netstat->FinW);
    m.mutable_netstat()->set_tim_w(p.Netstat->TimW);
    m.mutable_netstat()->set_clo_w(p.Netstat->CloW);
  }
  if (p.Websocket.has_value()) {
    m.mutable_websocket()->set_count(p.Websocket->Count);
    m.mutable_websocket()->set_in(p.Websocket->In);
    m.mutable_websocket()->set_out(p.Websocket->Out);
  }
  p.Extra->ForEach([&m](int32_t k, const common::value::ValuePtr& v) {
    (*m.mutable_extra())[k] = common::pack::NumberAsLong(v.get());
  });
  ForEachEntry(*p.TxcallerOidMeter, [&m](int32_t k, const TxMeter& t) {
    SetTx((*m.mutable_txcaller_oid_meter())[k], t);
  });
  ForEachEntry(*p.SqlMeter, [&m](int32_t k, const common::pack::SqlMeter& s) {
    qx::bench::SqlMeter& e = (*m.mutable_sql_meter())[k];
    SetTx(*e.mutable_tx(), s.Tx);
    e.set_fetch_count(s.FetchCount);
    e.set_fetch_time(s.FetchTime);
  });
  ForEachEntry(*p.HttpcMeter, [&m](int32_t k, const common::pack::HttpcMeter& h) {
    SetTx((*m.mutable_httpc_meter())[k], h.Tx);
  });
  // The key types must match those in FillTables: PKIND for the group table and POID for the table
  // of callers in other projects.
  SetKeyed<common::util::lang::PKIND>(*m.mutable_txcaller_group_meter(), *p.TxcallerGroupMeter);
  SetKeyed<common::util::lang::POID>(*m.mutable_txcaller_poid_meter(), *p.TxcallerPOidMeter);
  if (p.TxcallerUnknown.has_value()) SetTx(*m.mutable_txcaller_unknown(), *p.TxcallerUnknown);
}

// The headline figures, the first short array, Extra and the time, count and key of every
// meter (a null table adds nothing).
double Fold(const CounterPack1& p) {
  // The CounterRecord overload adds the same terms in the same order. A float operand can round
  // the partial sum, so reordering one side alone could make equal records give different results.
  double sum =
      p.Cputime + p.ServiceTime + p.SqlTime + p.HttpcTime + p.Cpu + p.ThreadCount + p.TimeSqrSum;
  for (int16_t v : p.ActSvcSlice) sum += v;
  if (p.Extra != nullptr) {
    p.Extra->ForEach([&sum](int32_t, const common::value::ValuePtr& v) {
      sum += common::pack::NumberAsDouble(v.get());
    });
  }
  auto tx = [&sum](const TxMeter& t) { sum += t.Time + t.Count; };
  // Adding the key makes a wrongly decoded key show up in the sum. The first row of kOidMeters
  // contributes -1283746001 + 184210 + 612 = -1283561179.
  auto keyed = [&tx, &sum](int32_t k, const TxMeter& t) {
    sum += k;
    tx(t);
  };
  if (p.TxcallerOidMeter != nullptr) ForEachEntry(*p.TxcallerOidMeter, keyed);
  if (p.SqlMeter != nullptr) {
    ForEachEntry(*p.SqlMeter, [&](int32_t k, const common::pack::SqlMeter& s) {
      keyed(k, s.Tx);
      // Of the two fetch figures only the time is added, here and in the protobuf overload, so a
      // wrong fetch count would not be noticed.
      sum += s.FetchTime;
    });
  }
  if (p.HttpcMeter != nullptr) {
    ForEachEntry(*p.HttpcMeter,
                 [&](int32_t k, const common::pack::HttpcMeter& h) { keyed(k, h.Tx); });
  }
  // For the two-part tables the key is skipped and just time and count are added; the protobuf
  // overload does the same with its repeated entries.
  auto pair = [&tx](const auto&, const TxMeter& t) { tx(t); };
  if (p.TxcallerGroupMeter != nullptr) ForEachEntry(*p.TxcallerGroupMeter, pair);
  if (p.TxcallerPOidMeter != nullptr) ForEachEntry(*p.TxcallerPOidMeter, pair);
  if (p.TxcallerUnknown.has_value()) tx(*p.TxcallerUnknown);
  return sum;
}

// Mirror of the CounterPack1 overload. A term added to or removed from one must be changed in the
// other as well, or DecodeProtobuf reports other values. Map entries may come in any order, which
// is harmless because they are whole numbers that a double adds exactly at this size.
double Fold(const CounterRecord& m) {
  double sum = m.cputime() + m.service_time() + m.sql_time() + m.httpc_time() + m.cpu() +
               m.thread_count() + m.time_sqr_sum();
  for (int32_t v : m.act_svc_slice()) sum += v;
  for (const auto& [k, v] : m.extra()) sum += v;
  auto tx = [&sum](const qx::bench::TxMeter& t) { sum += t.time() + t.count(); };
  auto keyed = [&tx, &sum](int32_t k, const qx::bench::TxMeter& t) {
    sum += k;
    tx(t);
  };
  for (const auto& [k, t] : m.txcaller_oid_meter()) keyed(k, t);
  for (const auto& [k, s] : m.sql_meter()) {
    keyed(k, s.tx());
    sum += s.fetch_time();
  }
  for (const auto& [k, t] : m.httpc_meter()) keyed(k, t);
  for (const auto& e : m.txcaller_group_meter()) tx(e.meter());
  for (const auto& e : m.txcaller_poid_meter()) tx(e.meter());
  if (m.has_txcaller_unknown()) tx(m.txcaller_unknown());
  return sum;
}

// The application counter record on both sides, and the sum Fold gives for it.
struct CounterFixture {
  using PackType = CounterPack1;
  using Message = CounterRecord;

  // The initializers below depend on this order: the pack is built first, then bound, encoded and
  // summed, and the constructor body fills the message last.
  std::unique_ptr<CounterPack1> owned = MakeCounterPack();
  const CounterPack1& pack = *owned;
  CounterRecord message;
  Bytes ours = common::pack::ToBytesPack(pack);
  std::string protobuf;
  // The expected sum comes from Fold on the built pack, so DecodePack checks the round trip, while
  // DecodeProtobuf also checks that the two overloads agree.
  double fold = Fold(pack);

  CounterFixture() {
    SetFigures(message, pack);
    SetMoreFigures(message, pack);
    SetTables(message, pack);
    message.SerializeToString(&protobuf);
  }
};

// One fixture per type, built at the first call and shared by all the runs and by PrintRow. The
// benchmarks fetch it before their timing loop, so building it is not timed. It is const, so no
// run can change the record another one uses.
template <typename F>
const F& GetFixture() {
  static const F fixture;
  return fixture;
}

template <typename F>
void EncodePack(benchmark::State& state) {
  const F& f = GetFixture<F>();
  DataOutputX out(f.ours.size());
  for (auto _ : state) {
    // Without this each round would write after the previous record, and the buffer would not
    // match the single encoding it is compared with below.
    out.Reset();
    common::pack::WritePack(out, f.pack);
    // Handing the pointer out and then clobbering memory makes the compiler treat the written
    // bytes as used, so it cannot drop the encoding.
    benchmark::DoNotOptimize(out.ToByteArray().data());
    benchmark::ClobberMemory();
  }
  // Checks the last round's bytes after the loop, so neither the copy nor the comparison is timed.
  if (out.ToBytes() != f.ours) state.SkipWithError("pack bytes differ");
  state.SetItemsProcessed(state.iterations());
}

template <typename F>
void EncodeProtobuf(benchmark::State& state) {
  const F& f = GetFixture<F>();
  // The array serializer does no bounds checking, so the buffer must hold the whole message. The
  // message does not change after the fixture is built, so its encoded size is known here; 16
  // bytes are spare.
  std::string buffer(f.protobuf.size() + 16, '\0');
  size_t size = 0;
  for (auto _ : state) {
    // Has to run before the serializer, which relies on the sizes this call caches in the message.
    // It stays inside the loop because computing the size is part of the cost of encoding.
    size = f.message.ByteSizeLong();
    f.message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer.data()));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  // Protobuf does not promise an order for map entries. Comparing bytes works here because the
  // same unmodified message object produced the expected string in the same process.
  if (size != f.protobuf.size()) {
    state.SkipWithError("protobuf size differs");
  } else if (buffer.compare(0, size, f.protobuf) != 0) {
    state.SkipWithError("protobuf bytes differ");
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename F>
void DecodePack(benchmark::State& state) {
  const F& f = GetFixture<F>();
  double fold = 0;
  for (auto _ : state) {
    // The pack is created and destroyed within the round, so allocating and freeing it count
    // towards the decoding time.
    auto p = common::pack::ToPack(f.ours);
    // The cast is unchecked and relies on the fixture's bytes being an encoding of its own
    // PackType.
    fold = Fold(static_cast<const typename F::PackType&>(*p));
    benchmark::DoNotOptimize(fold);
  }
  if (fold != f.fold) state.SkipWithError("pack decoded other values");
  state.SetItemsProcessed(state.iterations());
}

template <typename F>
void DecodeProtobuf(benchmark::State& state) {
  const F& f = GetFixture<F>();
  // Declared outside the loop so that its memory is reused; parsing clears the old contents first,
  // so no figures carry over between rounds.
  typename F::Message m;
  double fold = 0;
  for (auto _ : state) {
    if (!m.ParseFromArray(f.protobuf.data(), static_cast<int>(f.protobuf.size()))) {
      state.SkipWithError("protobuf parse failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    fold = Fold(m);
    benchmark::DoNotOptimize(fold);
  }
  if (fold != f.fold) state.SkipWithError("protobuf decoded other values");
  state.SetItemsProcessed(state.iterations());
}

// Registers one record's runs as BM_Encode<row>Pack, BM_Encode<row>Protobuf, BM_Decode<row>Pack
// and BM_Decode<row>Protobuf.
template <typename F>
void RegisterRow(const std::string& row) {
  // PrintRow puts the same names together to look up the times, so both must change together. The
  // row \"Counter\" gives BM_EncodeCounterPack, and the empty row gives BM_EncodePack.
  benchmark::RegisterBenchmark(("BM_Encode" + row + "Pack").c_str(), EncodePack<F>);
  benchmark::RegisterBenchmark(("BM_Encode" + row + "Protobuf").c_str(), EncodeProtobuf<F>);
  benchmark::RegisterBenchmark(("BM_Decode" + row + "Pack").c_str(), DecodePack<F>);
  benchmark::RegisterBenchmark(("BM_Decode" + row + "Protobuf").c_str(), DecodeProtobuf<F>);
}

// Both sides' packs per second for one direction; returns the ratio ours/protobuf, or 0 when
// not measured.
double Compare(const std::string& what, double ours, double protobuf) {
  // Also keeps a zero time out of the divisions below.
  if (ours <= 0 || protobuf <= 0) {
    std::printf("%s: not measured\n", what.c_str());
    return 0;
  }
  // The arguments are seconds per pack, so the rates are their reciprocals and the ratio is turned
  // over. With 2 us for ours and 3 us for protobuf it prints 500000 and 333333 packs/s and a ratio
  // of 1.50; above 1 means ours is faster.
  std::printf("%s: ours %.0f packs/s, protobuf %.0f packs/s; ratio ours/protobuf %.2f\n",
              what.c_str(), 1 / ours, 1 / protobuf, protobuf / ours);
  return protobuf / ours;
}

// Prints the sizes and the comparisons of the runs RegisterRow<F>(row) made, each line's label
// after `label`.
template <typename F>
void PrintRow(const bench::RecordingReporter& reporter, const std::string& row,
              const std::string& label) {
  auto seconds = [&](const char* op, const char* side) {
    return reporter.CpuNs(std::string("BM_") + op + row + side) / 1e9;
  };
  // Builds the fixture now if none of its benchmarks ran, so the sizes are printed in that case
  // too.
  const F& f = GetFixture<F>();
  std::printf("\n%srecord: %zu bytes as a pack, %zu bytes as protobuf\n", label.c_str(),
              f.ours.size(), f.protobuf.size());
  const double enc =
      Compare(label + "encode", seconds("Encode", "Pack"), seconds("Encode", "Protobuf"));
  const double dec =
      Compare(label + "decode", seconds("Decode", "Pack"), seconds("Decode", "Protobuf"));
  if (enc > 0 && dec > 0) {
    // Times can be added but rates cannot, so the seconds are summed first and then inverted: 2 us
    // to encode and 6 us to decode make 8 us, or 125000 packs/s.
    const double ours = seconds("Encode", "Pack") + seconds("Decode", "Pack");
    const double theirs = seconds("Encode", "Protobuf") + seconds("Decode", "Protobuf");
    std::printf("%sencode+decode: ours %.0f packs/s, protobuf %.0f packs/s; ratio %.2f\n",
                label.c_str(), 1 / ours, 1 / theirs, theirs / ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before RunAll. The row names given here must be repeated in the
  // PrintRow calls below, each with the same fixture type.
  RegisterRow<ContainerFixture>("");
  RegisterRow<CounterFixture>("Counter");
  bench::RecordingReporter reporter;
  bench::RunAll(&argc, argv, reporter);
  PrintRow<ContainerFixture>(reporter, "", "");
  PrintRow<CounterFixture>(reporter, "Counter", "counter ");
  return 0;
}
