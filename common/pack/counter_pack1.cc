/*
 * Turns the counters of an application process into one Blob behind the pack header, and back.
 * Write fills a separate body through WriteBody and WriteMeters and appends it once it is
 * complete; Read takes the Blob out and walks it in the same order, handing the tables to
 * ReadMeters. The fields carry no tags, so the writing and reading methods must change together,
 * field by field. Presence bytes say which optional sections follow, and form bytes say whether
 * the entries of a meter table use the older, shorter layout.
 */
#include "common/pack/counter_pack1.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/hmap/int_math.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/list/element_text.h"
#include "common/util/error.h"
#include "common/util/lang/pkind.h"
#include "common/util/lang/poid.h"
#include "common/value/value.h"

namespace common::pack {
namespace {

// A meter section's first byte from here on announces the current entry layout; below it is a
// Decimal type byte of the count in the older layout, and 0 means no table.
constexpr uint8_t kMeterForm = 9;
// Presence byte of the unknown-caller meter when four Decimals follow; a nonzero byte below it
// announces only three, without Actx.
constexpr uint8_t kUnknownWithActx = 2;

using hmap::Low32;

void WriteShorts(io::DataOutputX& out, const std::vector<int16_t>& a) {
  // The count travels in one byte: 256 would be cast to 0, and the reader would then take the
  // shorts for the fields that follow.
  if (a.size() > 255) {
    throw util::Exception(fmt::format("too many shorts for a byte count: {}", a.size()));
  }
  out.WriteByte(static_cast<uint8_t>(a.size()));
  for (int16_t v : a) out.WriteShort(v);
}

std::vector<int16_t> ReadShorts(io::DataInputX& in) {
  const uint8_t n = in.ReadByte();
  std::vector<int16_t> out;
  // A one-byte count bounds this reservation at 255 elements, whatever the input holds.
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(in.ReadShort());
  return out;
}

// A Decimal states its own length, so skipping means decoding each one; there is no fixed width to
// jump over.
void Skip(io::DataInputX& in, int decimals) {
  for (int i = 0; i < decimals; ++i) (void)in.ReadDecimal();
}

// One byte form of an integer map, discarded: a count, then pairs of Decimals.
void ReadDropMap(io::DataInputX& in) {
  const int64_t n = in.ReadDecimal();
  for (int64_t i = 0; i < n; ++i) Skip(in, 2);
}

// Actx goes last, so that the older entry layout is a plain prefix of this one and ReadTx can
// serve both.
void WriteTx(io::DataOutputX& out, const TxMeter& m) {
  out.WriteDecimal(m.Time).WriteDecimal(m.Count).WriteDecimal(m.Error).WriteDecimal(m.Actx);
}

TxMeter ReadTx(io::DataInputX& in, bool with_actx) {
  TxMeter m;
  m.Time = in.ReadDecimal();
  m.Count = Low32(in.ReadDecimal());
  m.Error = Low32(in.ReadDecimal());
  // Without Actx in the layout nothing is consumed here and the field stays 0; reading it anyway
  // would eat the first byte of the next entry or section.
  if (with_actx) m.Actx = Low32(in.ReadDecimal());
  return m;
}

// The count of a meter section whose first byte `b` is not 0, and whether its entries are in
// the current layout.
std::pair<int64_t, bool> ReadMeterCount(io::DataInputX& in, uint8_t b) {
  // Bytes 09 01 01 give a whole Decimal after the form byte, so a count of 1 in the current
  // layout. Bytes 01 01 give the same count in the older one: the 01 already consumed is the
  // Decimal's length, which ReadDecimalLen needs handed in.
  if (b >= kMeterForm) return {in.ReadDecimal(), true};
  return {in.ReadDecimalLen(b), false};
}

// Null and empty differ on the wire: null is a single 0, while an empty map is the form byte and a
// count of 0, which ReadIntKeyed turns into an empty map. The callback must append exactly what
// the matching read callback consumes.
template <typename Map, typename WriteEntry>
void WriteIntKeyed(io::DataOutputX& out, const std::shared_ptr<Map>& map, WriteEntry write) {
  if (map == nullptr) {
    out.WriteByte(0);
    return;
  }
  out.WriteByte(kMeterForm).WriteDecimal(map->Size());
  auto entries = map->Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    out.WriteInt(e->GetKey());
    write(e->GetValue());
  }
}

template <typename Map, typename ReadEntry>
void ReadIntKeyed(io::DataInputX& in, std::shared_ptr<Map>& field, ReadEntry read) {
  const uint8_t b = in.ReadByte();
  // No table was sent, so the field is left as it was, which is null in a new pack.
  if (b == 0) return;
  const auto [n, current] = ReadMeterCount(in, b);
  // The map grows entry by entry and is never sized from the count, so a huge count in a short
  // input fails at the first missing entry instead of allocating for it.
  auto map = std::make_shared<Map>();
  for (int64_t i = 0; i < n; ++i) {
    const int32_t key = in.ReadInt();
    map->Put(key, read(current));
  }
  // Assigned only after the last entry was read; if one of them raises, the field keeps its
  // earlier table.
  field = std::move(map);
}

// Keyed by PKIND or POID, each key written as two Decimals.
template <typename Key>
void WriteKeyedEntries(io::DataOutputX& out, const CounterPack1::KeyedMeters& map) {
  auto entries = map.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    // LinkedMap does not fix the key type at compile time, so a table filled with the wrong kind
    // of key shows up only here. The exception leaves the caller's output untouched because this
    // writes into the body buffer.
    const auto* key = dynamic_cast<const Key*>(e->GetKey().get());
    if (key == nullptr) {
      throw util::Exception(fmt::format("CounterPack1 meter key is not a {}", Key::kTypeName));
    }
    out.WriteDecimal(key->GetPCode()).WriteDecimal(key->GetOid());
    WriteTx(out, e->GetValue());
  }
}

}  // namespace

std::string TxMeter::ToString() const {
  return fmt::format("[time= {} , count= {} , error= {} , actx= {} ]\n", Time, Count, Error,
                     Actx);
}

std::string SqlMeter::ToString() const {
  // The meter's own text already ends in a line end, so this one ends in two.
  return fmt::format("SqlMeter [fetch_count= {} , fetch_time= {} ] {}\n", FetchCount, FetchTime,
                     Tx.ToString());
}

std::string HttpcMeter::ToString() const { return "HttpcMeter  " + Tx.ToString() + "\n"; }

int64_t StarttimeFromEnvironment() {
  // The environment is read anew for every pack constructed, including one that Read is about to
  // fill. getenv must not run while another thread changes the environment.
  const char* env = std::getenv("QUORIX.starttime");
  if (env == nullptr) return 0;
  int64_t v = 0;
  switch (list::ReadInteger(env, v)) {
    case list::IntegerText::kValue:
      return v;
    case list::IntegerText::kTooLarge:
      return std::numeric_limits<int64_t>::max();
    case list::IntegerText::kTooSmall:
      return std::numeric_limits<int64_t>::min();
    default:
      return 0;
  }
}

// The parentheses matter for the two vectors of shorts: (3, 0) makes three zeros, where braces
// would make the two elements 3 and 0. ActiveStatKeys stays local, as neither WriteBody nor Read
// touches it.
CounterPack1::CounterPack1()
    : ActSvcSlice(3, 0),
      Starttime(StarttimeFromEnvironment()),
      ActiveStatKeys{"method", "sql", "httpc", "dbc", "socket"},
      ActiveStat(5, 0) {}

std::unique_ptr<CounterPack1> NewCounterPack1() { return std::make_unique<CounterPack1>(); }

void CounterPack1::Write(io::DataOutputX& out) const {
  // The body is built before the header goes out, so an exception from an overlong array or a
  // wrong key type leaves `out` without a partial pack.
  io::DataOutputX body;
  WriteBody(body);
  AbstractPack::Write(out);
  out.WriteBlob(body.ToByteArray());
}

void CounterPack1::WriteBody(io::DataOutputX& out) const {
  // A braced list needs a single element type, hence the explicit widening of the 32-bit fields. A
  // Decimal carries its own length, so Read can narrow them again.
  for (int64_t v : {int64_t{Duration}, Cputime, HeapTot, HeapUse, HeapPerm,
                    int64_t{HeapPendingFinalization}, int64_t{GcCount}, GcTime,
                    int64_t{ServiceCount}, int64_t{ServiceError}, ServiceTime, int64_t{SqlCount},
                    int64_t{SqlError}, SqlTime, SqlFetchCount, SqlFetchTime, int64_t{HttpcCount},
                    int64_t{HttpcError}, HttpcTime, int64_t{ActSvcCount}}) {
    out.WriteDecimal(v);
  }
  WriteShorts(out, ActSvcSlice);
  for (float v : {Cpu, CpuSys, CpuUsr, CpuWait, CpuSteal, CpuIrq, CpuProc}) out.WriteFloat(v);
  out.WriteDecimal(CpuCores);
  out.WriteFloat(Mem).WriteFloat(Swap).WriteFloat(Disk);
  out.WriteDecimal(ThreadTotalStarted)
      .WriteDecimal(ThreadCount)
      .WriteDecimal(ThreadDaemon)
      .WriteDecimal(ThreadPeakCount);
  // One flag covers both pools, so a pool set without the other is not sent.
  if (DbNumActive != nullptr && DbNumIdle != nullptr) {
    out.WriteByte(1);
    DbNumActive->ToBytes(out);
    DbNumIdle->ToBytes(out);
  } else {
    out.WriteByte(0);
  }
  if (Netstat.has_value()) {
    out.WriteByte(1).WriteDecimal(Netstat->Est).WriteDecimal(Netstat->FinW);
    // CloW goes before TimW, the reverse of their declaration in NETSTAT; NETSTAT{1, 2, 3, 4}
    // travels as 1, 2, 4, 3.
    out.WriteDecimal(Netstat->CloW).WriteDecimal(Netstat->TimW);
  } else {
    out.WriteByte(0);
  }
  out.WriteDecimal(ProcFd).WriteFloat(Tps).WriteDecimal(RespTime).WriteShort(ApType);
  if (Websocket.has_value()) {
    out.WriteByte(1).WriteDecimal(Websocket->Count).WriteDecimal(Websocket->In);
    out.WriteDecimal(Websocket->Out);
  } else {
    out.WriteByte(0);
  }
  out.WriteDecimal(Starttime).WriteDecimal(PackDropped).WriteDecimal(HostIp).WriteDecimal(MacHash);
  if (Extra != nullptr) {
    out.WriteByte(1);
    Extra->WriteValue(out);
  } else {
    out.WriteByte(0);
  }
  out.WriteInt(Pid);
  WriteShorts(out, ActiveStat);
  out.WriteDecimal(ThreadPoolActiveCount).WriteDecimal(ThreadPoolQueueSize);
  WriteMeters(out);
  out.WriteDecimal(Resp90).WriteDecimal(Resp95).WriteDecimal(TimeSqrSum);
}

// Rows 19 to 34: the meter tables and the figures between them.
void CounterPack1::WriteMeters(io::DataOutputX& out) const {
  WriteIntKeyed(out, TxcallerOidMeter, [&out](const TxMeter& m) { WriteTx(out, m); });
  WriteIntKeyed(out, SqlMeter, [&out](const pack::SqlMeter& m) {
    WriteTx(out, m.Tx);
    out.WriteDecimal(m.FetchCount).WriteDecimal(m.FetchTime);
  });
  WriteIntKeyed(out, HttpcMeter, [&out](const pack::HttpcMeter& m) { WriteTx(out, m.Tx); });
  if (TxcallerGroupMeter == nullptr) {
    out.WriteByte(0);
  } else {
    out.WriteByte(kMeterForm).WriteDecimal(TxcallerGroupMeter->Size());
    WriteKeyedEntries<util::lang::PKIND>(out, *TxcallerGroupMeter);
  }
  // The count of a table that is always sent empty. ReadMeters still expects it at this place and
  // skips any entries it announces.
  out.WriteDecimal(0);
  if (TxcallerUnknown.has_value()) {
    out.WriteByte(kUnknownWithActx);
    WriteTx(out, *TxcallerUnknown);
  } else {
    out.WriteByte(0);
  }
  out.WriteDecimal(ContainerKey);
  out.WriteFloat(TxDbcTime).WriteFloat(TxSqlTime).WriteFloat(TxHttpcTime);
  out.WriteDecimal(ApdexSatisfied).WriteDecimal(ApdexTolerated).WriteFloat(ArrivalRate);
  out.WriteDecimal(GcOldgenCount).WriteByte(Version).WriteDecimal(HeapMax).WriteDecimal(ProcFdMax);
  out.WriteFloat(Metering).WriteDecimal(ApdexTotal);
  // Null and empty are written alike here, so an empty table comes back as no table.
  if (TxcallerPOidMeter == nullptr || TxcallerPOidMeter->IsEmpty()) {
    out.WriteDecimal(0);
  } else {
    // No form byte in front: the Decimal's own length byte takes its place when read. Two entries
    // start with 01 02, and ReadMeters sees the 01 as a nonzero first byte.
    out.WriteDecimal(TxcallerPOidMeter->Size());
    WriteKeyedEntries<util::lang::POID>(out, *TxcallerPOidMeter);
  }
}

void CounterPack1::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  const io::Bytes blob = in.ReadBlob();
  io::DataInputX b(blob);
  // For fields held in 32 bits although the wire form is a Decimal of up to 64.
  auto dec32 = [&b] { return Low32(b.ReadDecimal()); };
  Duration = dec32();
  Cputime = b.ReadDecimal();
  HeapTot = b.ReadDecimal();
  HeapUse = b.ReadDecimal();
  HeapPerm = b.ReadDecimal();
  HeapPendingFinalization = dec32();
  GcCount = dec32();
  GcTime = b.ReadDecimal();
  ServiceCount = dec32();
  ServiceError = dec32();
  ServiceTime = b.ReadDecimal();
  SqlCount = dec32();
  SqlError = dec32();
  SqlTime = b.ReadDecimal();
  SqlFetchCount = b.ReadDecimal();
  SqlFetchTime = b.ReadDecimal();
  HttpcCount = dec32();
  HttpcError = dec32();
  HttpcTime = b.ReadDecimal();
  ActSvcCount = dec32();
  ActSvcSlice = ReadShorts(b);
  for (float* f : {&Cpu, &CpuSys, &CpuUsr, &CpuWait, &CpuSteal, &CpuIrq, &CpuProc}) {
    *f = b.ReadFloat();
  }
  CpuCores = dec32();
  Mem = b.ReadFloat();
  Swap = b.ReadFloat();
  Disk = b.ReadFloat();
  ThreadTotalStarted = b.ReadDecimal();
  ThreadCount = dec32();
  ThreadDaemon = dec32();
  ThreadPeakCount = dec32();
  // The writer sends both pool maps or neither, so one flag stands for two maps to drop.
  if (b.ReadByte() != 0) {
    ReadDropMap(b);
    ReadDropMap(b);
  }
  if (b.ReadByte() != 0) Skip(b, 4);
  ProcFd = dec32();
  Tps = b.ReadFloat();
  RespTime = dec32();
  ApType = b.ReadShort();
  if (b.ReadByte() != 0) Skip(b, 3);
  Starttime = b.ReadDecimal();
  PackDropped = b.ReadDecimal();
  HostIp = dec32();
  MacHash = dec32();
  if (b.ReadByte() == 1) {
    auto extra = value::As<value::IntMapValue>(value::ReadValue(b));
    // Checked before the assignment, so a value of another type raises and leaves the earlier
    // Extra in place.
    if (extra == nullptr) throw util::Exception("CounterPack1 Extra is not an IntMapValue");
    Extra = std::move(extra);
  }
  Pid = b.ReadInt();
  ActiveStat = ReadShorts(b);
  ThreadPoolActiveCount = dec32();
  ThreadPoolQueueSize = dec32();
  ReadMeters(b);
  Resp90 = dec32();
  Resp95 = dec32();
  TimeSqrSum = b.ReadDecimal();
}

void CounterPack1::ReadMeters(io::DataInputX& in) {
  ReadIntKeyed(in, TxcallerOidMeter, [&in](bool current) { return ReadTx(in, current); });
  ReadIntKeyed(in, SqlMeter, [&in](bool current) {
    pack::SqlMeter m{ReadTx(in, current)};
    // The fetch figures follow the meter in both layouts; only Actx in front of them depends on
    // the form.
    m.FetchCount = in.ReadDecimal();
    m.FetchTime = in.ReadDecimal();
    return m;
  });
  ReadIntKeyed(in, HttpcMeter,
               [&in](bool current) { return pack::HttpcMeter{ReadTx(in, current)}; });
  if (const uint8_t b = in.ReadByte(); b != 0) {
    const auto [n, current] = ReadMeterCount(in, b);
    auto map = std::make_shared<KeyedMeters>();
    for (int64_t i = 0; i < n; ++i) {
      // The key parts go into locals first because C++ does not fix the order in which the
      // arguments of Put are evaluated, and ReadTx must consume its bytes after them.
      const int64_t pcode = in.ReadDecimal();
      // The older layout has no kind, so its entries are filed under kind 0: a pcode of 42 becomes
      // PKIND(42, 0).
      const int32_t kind = current ? Low32(in.ReadDecimal()) : 0;
      map->Put(util::lang::NewPKIND(pcode, kind), ReadTx(in, current));
    }
    TxcallerGroupMeter = std::move(map);
  }
  const int64_t retired = in.ReadDecimal();
  // An entry here is a four-byte key and three Decimals; dropping them whole keeps the following
  // sections aligned.
  for (int64_t i = 0; i < retired; ++i) {
    (void)in.ReadInt();
    Skip(in, 3);
  }
  if (const uint8_t b = in.ReadByte(); b != 0) TxcallerUnknown = ReadTx(in, b >= kUnknownWithActx);
  ContainerKey = Low32(in.ReadDecimal());
  TxDbcTime = in.ReadFloat();
  TxSqlTime = in.ReadFloat();
  TxHttpcTime = in.ReadFloat();
  ApdexSatisfied = Low32(in.ReadDecimal());
  ApdexTolerated = Low32(in.ReadDecimal());
  ArrivalRate = in.ReadFloat();
  GcOldgenCount = Low32(in.ReadDecimal());
  Version = in.ReadByte();
  HeapMax = in.ReadDecimal();
  ProcFdMax = Low32(in.ReadDecimal());
  Metering = in.ReadFloat();
  ApdexTotal = Low32(in.ReadDecimal());
  if (const uint8_t b = in.ReadByte(); b != 0) {
    // The layout flag is ignored, since a count of ordinary size starts with a byte below
    // kMeterForm and would look old, while these entries do carry Actx.
    const int64_t n = ReadMeterCount(in, b).first;
    auto map = std::make_shared<KeyedMeters>();
    for (int64_t i = 0; i < n; ++i) {
      const int64_t pcode = in.ReadDecimal();
      const int32_t oid = Low32(in.ReadDecimal());
      map->Put(util::lang::NewPOID(pcode, oid), ReadTx(in, true));
    }
    TxcallerPOidMeter = std::move(map);
  }
}

}  // namespace common::pack
