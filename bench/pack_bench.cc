// Encodes and decodes a TagCountPack shaped like the agent's container record (category
// "container", 19 text tags, 45 figures of the kinds the agent puts: floats, longs and Decimals)
// and, side by side, the same record as a protobuf message with a string map and a double map.
// Encoding writes a built record into a reused buffer on both sides; decoding makes a new pack
// with ToPack, as the receiver does, while protobuf parses into one reused message (its usual
// fast way). Both decoders sum the figures they read, so neither can skip work.
// After the runs it prints each side's records per second and the ratios ours/protobuf.

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/proto/pack_bench.pb.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/put_conversion.h"
#include "common/pack/tagged_pack.h"
#include "common/value/scalar_values.h"

namespace {

using common::io::Bytes;
using common::io::DataOutputX;
using common::pack::TagCountPack;
using qx::bench::ContainerRecord;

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

enum Kind { kFloat, kLong, kDecimal };

struct Field {
  const char* name;
  Kind kind;
  double value;
};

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
static_assert(std::size(kTags) == 19 && std::size(kFields) == 45);

std::unique_ptr<TagCountPack> MakePack() {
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

struct Fixture {
  std::unique_ptr<TagCountPack> owned = MakePack();
  const TagCountPack& pack = *owned;
  ContainerRecord message;
  Bytes ours;
  std::string protobuf;
  double fold = 0;

  Fixture() {
    ours = common::pack::ToBytesPack(pack);  // also fixes the tag hash, as a sent pack has it
    message.set_pcode(pack.GetPCODE());
    message.set_oid(pack.GetOID());
    message.set_time(pack.GetTime());
    message.set_category(pack.GetCategory());
    message.set_tag_hash(pack.GetTagHash());
    for (const auto& [k, v] : kTags) {
      (*message.mutable_tags())[k] = v;
    }
    for (const Field& f : kFields) {
      (*message.mutable_data())[f.name] = pack.GetFloat(f.name);
      fold += pack.GetFloat(f.name);
    }
    message.SerializeToString(&protobuf);
  }
};

const Fixture& GetFixture() {
  static const Fixture fixture;
  return fixture;
}

double Fold(const TagCountPack& p) {
  double sum = 0;
  p.Data().ForEach([&sum](const std::string&, const common::value::ValuePtr& v) {
    sum += common::pack::NumberAsDouble(v.get());
  });
  return sum;
}

double Fold(const ContainerRecord& m) {
  double sum = 0;
  for (const auto& [k, v] : m.data()) {
    sum += v;
  }
  return sum;
}

void BM_EncodePack(benchmark::State& state) {
  const Fixture& f = GetFixture();
  DataOutputX out(f.ours.size());
  for (auto _ : state) {
    out.Reset();
    common::pack::WritePack(out, f.pack);
    benchmark::DoNotOptimize(out.ToByteArray().data());
    benchmark::ClobberMemory();
  }
  if (out.ToBytes() != f.ours) state.SkipWithError("pack bytes differ");
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeProtobuf(benchmark::State& state) {
  const Fixture& f = GetFixture();
  std::string buffer(f.protobuf.size() + 16, '\0');
  size_t size = 0;
  for (auto _ : state) {
    size = f.message.ByteSizeLong();
    f.message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer.data()));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  if (size != f.protobuf.size()) state.SkipWithError("protobuf size differs");
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodePack(benchmark::State& state) {
  const Fixture& f = GetFixture();
  double fold = 0;
  for (auto _ : state) {
    auto p = common::pack::ToPack(f.ours);
    fold = Fold(static_cast<const TagCountPack&>(*p));
    benchmark::DoNotOptimize(fold);
  }
  if (fold != f.fold) state.SkipWithError("pack decoded other values");
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeProtobuf(benchmark::State& state) {
  const Fixture& f = GetFixture();
  ContainerRecord m;
  double fold = 0;
  for (auto _ : state) {
    if (!m.ParseFromArray(f.protobuf.data(), static_cast<int>(f.protobuf.size()))) {
      state.SkipWithError("protobuf parse failed");
      break;
    }
    fold = Fold(m);
    benchmark::DoNotOptimize(fold);
  }
  if (fold != f.fold) state.SkipWithError("protobuf decoded other values");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EncodePack);
BENCHMARK(BM_EncodeProtobuf);
BENCHMARK(BM_DecodePack);
BENCHMARK(BM_DecodeProtobuf);

// Both sides' packs per second for one direction; returns the ratio ours/protobuf, or 0 when
// not measured.
double Compare(const char* what, double ours, double protobuf) {
  if (ours <= 0 || protobuf <= 0) {
    std::printf("%s: not measured\n", what);
    return 0;
  }
  std::printf("%s: ours %.0f packs/s, protobuf %.0f packs/s; ratio ours/protobuf %.2f\n", what,
              1 / ours, 1 / protobuf, protobuf / ours);
  return protobuf / ours;
}

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingReporter reporter;
  bench::RunAll(&argc, argv, reporter);
  auto seconds = [&](const char* name) { return reporter.CpuNs(name) / 1e9; };
  const Fixture& f = GetFixture();
  std::printf("\nrecord: %zu bytes as a pack, %zu bytes as protobuf\n", f.ours.size(),
              f.protobuf.size());
  const double enc = Compare("encode", seconds("BM_EncodePack"), seconds("BM_EncodeProtobuf"));
  const double dec = Compare("decode", seconds("BM_DecodePack"), seconds("BM_DecodeProtobuf"));
  if (enc > 0 && dec > 0) {
    const double ours = seconds("BM_EncodePack") + seconds("BM_DecodePack");
    const double theirs = seconds("BM_EncodeProtobuf") + seconds("BM_DecodeProtobuf");
    std::printf("encode+decode: ours %.0f packs/s, protobuf %.0f packs/s; ratio %.2f\n", 1 / ours,
                1 / theirs, theirs / ours);
  }
  return 0;
}
