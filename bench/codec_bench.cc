// Encodes and decodes one fixed stream of mixed records with DataOutputX/DataInputX and, side
// by side, the same values as one length-delimited protobuf message per record. Both sides
// reuse their output buffer and decode into one reused record, the usual fast way to drive each.
// After the runs it prints each side's bytes per second and our/protobuf ratios.

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/proto/codec_bench.pb.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"

namespace {

using common::io::Bytes;
using common::io::DataInputX;
using common::io::DataOutputX;
using qx::bench::CodecRecord;

constexpr int kRecords = 10000;
// The seed is fixed so that repeated runs encode the same values and their figures can be
// compared.
constexpr uint64_t kSeed = 20261218;

struct Record {
  int64_t id = 0;
  int64_t d[4] = {};
  std::string text;
  int64_t time = 0;
  float f1 = 0;
  float f2 = 0;
  Bytes blob;
};

// A value whose Decimal form has exactly `width` value bytes (0, 1, 2, 3, 4, 5 or 8).
int64_t DecimalOfWidth(std::mt19937_64& rng, int width) {
  if (width == 0) return 0;
  // Widths 1 to 5 use 8 * width - 1 bits, which leaves the sign bit of a width-byte number free.
  // Width 8 draws 40 to 62 bits: 40 bits plus a sign no longer fit five bytes, and 62 stay clear
  // of the sign bit of int64_t.
  int bits = width == 8 ? 40 + static_cast<int>(rng() % 23) : 8 * width - 1;
  // Setting the top bit keeps the value from fitting a smaller width. For width 2, bits is 15 and
  // the magnitude lies in 0x4000..0x7FFF.
  uint64_t magnitude = (rng() >> (64 - bits)) | (uint64_t{1} << (bits - 1));
  int64_t v = static_cast<int64_t>(magnitude);
  // -v - 1 is the bitwise complement, so a negative value needs as many bytes as the positive one:
  // for width 1, 64..127 becomes -65..-128.
  return rng() % 2 ? v : -v - 1;
}

std::vector<Record> MakeRecords() {
  static constexpr int kWidths[] = {0, 1, 2, 3, 4, 5, 8};
  std::mt19937_64 rng(kSeed);
  // The divisor 7 must stay equal to the number of entries in kWidths.
  auto decimal = [&] { return DecimalOfWidth(rng, kWidths[rng() % 7]); };
  std::vector<Record> records(kRecords);
  for (Record& r : records) {
    r.id = decimal();
    for (int64_t& d : r.d) d = decimal();
    // Lengths run from 0 to 300 here and from 0 to 100 for the blob, so empty fields can occur as
    // well.
    r.text.resize(rng() % 301);
    for (char& c : r.text) c = static_cast<char>('a' + rng() % 26);
    r.time = static_cast<int64_t>(rng());
    r.f1 = static_cast<float>(rng() % 100000) / 7.0f;
    r.f2 = -static_cast<float>(rng() % 1000) / 3.0f;
    r.blob.resize(rng() % 101);
    for (uint8_t& b : r.blob) b = static_cast<uint8_t>(rng());
  }
  return records;
}

// Built on the first call and kept for the life of the process; both formats take their values
// from this one vector.
const std::vector<Record>& Records() {
  static const std::vector<Record> records = MakeRecords();
  return records;
}

// Decode depends on the order of these calls: it asks for the same types in the same sequence, so
// a change here needs the same change there.
void Encode(DataOutputX& out, const Record& r) {
  out.WriteDecimal(r.id)
      .WriteDecimal(r.d[0])
      .WriteDecimal(r.d[1])
      .WriteDecimal(r.d[2])
      .WriteDecimal(r.d[3])
      .WriteText(r.text)
      .WriteLong(r.time)
      .WriteFloat(r.f1)
      .WriteFloat(r.f2)
      .WriteBlob(r.blob);
}

// Overwrites each field of r, which is why one Record can be reused for the whole stream without
// being cleared.
void Decode(DataInputX& in, Record& r) {
  r.id = in.ReadDecimal();
  for (int64_t& d : r.d) d = in.ReadDecimal();
  in.ReadText(r.text);
  r.time = in.ReadLong();
  r.f1 = in.ReadFloat();
  r.f2 = in.ReadFloat();
  in.ReadBlob(r.blob);
}

// Called only while the shared streams are built, so the copies of text and blob are not part of a
// timed loop.
CodecRecord ToMessage(const Record& r) {
  CodecRecord m;
  m.set_id(r.id);
  m.set_d1(r.d[0]);
  m.set_d2(r.d[1]);
  m.set_d3(r.d[2]);
  m.set_d4(r.d[3]);
  m.set_text(r.text);
  m.set_time(r.time);
  m.set_f1(r.f1);
  m.set_f2(r.f2);
  m.set_blob(std::string(r.blob.begin(), r.blob.end()));
  return m;
}

// The same fold over both decoders' results, so neither can skip work and both can be checked.
int64_t Fold(const Record& r) {
  return r.id + r.d[0] + r.d[1] + r.d[2] + r.d[3] + r.time + static_cast<int64_t>(r.f1) +
         static_cast<int64_t>(r.f2) + static_cast<int64_t>(r.text.size()) +
         static_cast<int64_t>(r.blob.size());
}

int64_t Fold(const CodecRecord& m) {
  return m.id() + m.d1() + m.d2() + m.d3() + m.d4() + m.time() + static_cast<int64_t>(m.f1()) +
         static_cast<int64_t>(m.f2()) + static_cast<int64_t>(m.text().size()) +
         static_cast<int64_t>(m.blob().size());
}

// Writes v seven bits at a time, lowest first, with the high bit set on each byte but the last:
// 300 becomes 0xAC 0x02. It takes up to five bytes and checks no bounds, so the caller must
// provide the room.
uint8_t* PutVarint32(uint8_t* p, uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// Returns the position after the varint, or null when the input ends inside it or the fifth byte
// still has its high bit set. *v is written on success only.
const uint8_t* GetVarint32(const uint8_t* p, const uint8_t* end, uint32_t* v) {
  uint32_t result = 0;
  for (int shift = 0; shift <= 28 && p < end; shift += 7) {
    uint32_t byte = *p++;
    result |= (byte & 0x7F) << shift;
    if (byte < 0x80) {
      *v = result;
      return p;
    }
  }
  return nullptr;
}

// What the benchmarks share: the messages ready to serialize, the reference bytes of each format,
// and the sum that a correct decode of all records must give.
struct Streams {
  std::vector<CodecRecord> messages;
  Bytes ours;
  std::string protobuf;
  int64_t fold = 0;
};

// The buffer must already have the size of the whole stream, because the bytes are written through
// a raw pointer that is never compared with its end.
std::string EncodeProtobuf(const std::vector<CodecRecord>& messages, std::string& buffer) {
  uint8_t* p = reinterpret_cast<uint8_t*>(buffer.data());
  for (const CodecRecord& m : messages) {
    // ByteSizeLong() has to come first: it stores the sizes that SerializeWithCachedSizesToArray
    // then relies on.
    p = PutVarint32(p, static_cast<uint32_t>(m.ByteSizeLong()));
    p = m.SerializeWithCachedSizesToArray(p);
  }
  return buffer.substr(0, p - reinterpret_cast<uint8_t*>(buffer.data()));
}

// The benchmarks call this before their timed loop, so building the streams does not count towards
// their time.
const Streams& GetStreams() {
  static const Streams streams = [] {
    Streams s;
    DataOutputX out;
    size_t proto_size = 0;
    for (const Record& r : Records()) {
      Encode(out, r);
      s.messages.push_back(ToMessage(r));
      // Five bytes is the longest length prefix, so the sum is an upper bound; EncodeProtobuf cuts
      // off the unused rest.
      proto_size += s.messages.back().ByteSizeLong() + 5;
      s.fold += Fold(r);
    }
    s.ours = out.TakeBytes();
    std::string buffer(proto_size, '\0');
    s.protobuf = EncodeProtobuf(s.messages, buffer);
    return s;
  }();
  return streams;
}

void BM_EncodeDataOutputX(benchmark::State& state) {
  const Streams& s = GetStreams();
  DataOutputX out(s.ours.size());
  for (auto _ : state) {
    out.Reset();
    for (const Record& r : Records()) Encode(out, r);
    // Makes the compiler treat the encoded bytes as used, so that it cannot drop the writes.
    benchmark::DoNotOptimize(out.ToByteArray().data());
    benchmark::ClobberMemory();
  }
  // The bytes of the last pass are compared after timing, so an encoder that is fast but wrong is
  // reported as an error.
  if (out.ToBytes() != s.ours) state.SkipWithError("DataOutputX stream differs");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.ours.size()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_EncodeProtobuf(benchmark::State& state) {
  const Streams& s = GetStreams();
  std::string buffer(s.protobuf.size() + 16, '\0');
  uint8_t* p = nullptr;
  for (auto _ : state) {
    p = reinterpret_cast<uint8_t*>(buffer.data());
    // Repeats the loop of EncodeProtobuf without its final substr, so the copy of the result is
    // not timed.
    for (const CodecRecord& m : s.messages) {
      p = PutVarint32(p, static_cast<uint32_t>(m.ByteSizeLong()));
      p = m.SerializeWithCachedSizesToArray(p);
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  // Only the length of the stream is compared, because the buffer is 16 bytes longer.
  if (buffer.compare(0, s.protobuf.size(), s.protobuf) != 0) {
    state.SkipWithError("protobuf stream differs");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.protobuf.size()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DecodeDataInputX(benchmark::State& state) {
  const Streams& s = GetStreams();
  Record r;
  int64_t fold = 0;
  for (auto _ : state) {
    // Starting over in each iteration leaves the sum of a single pass after the loop, which is
    // what s.fold holds.
    fold = 0;
    DataInputX in(s.ours);
    for (int i = 0; i < kRecords; ++i) {
      Decode(in, r);
      fold += Fold(r);
    }
    benchmark::DoNotOptimize(fold);
  }
  if (fold != s.fold) state.SkipWithError("DataInputX decoded other values");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.ours.size()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DecodeProtobuf(benchmark::State& state) {
  const Streams& s = GetStreams();
  CodecRecord m;
  int64_t fold = 0;
  for (auto _ : state) {
    fold = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.protobuf.data());
    const uint8_t* end = p + s.protobuf.size();
    while (p != nullptr && p < end) {
      uint32_t n = 0;
      p = GetVarint32(p, end, &n);
      // The order of the tests matters: a null p must be ruled out before end - p is formed, and a
      // length beyond the remaining bytes before the parse.
      if (p == nullptr || n > static_cast<size_t>(end - p) || !m.ParseFromArray(p, n)) {
        state.SkipWithError("protobuf parse failed");
        break;
      }
      p += n;
      fold += Fold(m);
    }
    benchmark::DoNotOptimize(fold);
  }
  if (fold != s.fold) state.SkipWithError("protobuf decoded other values");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.protobuf.size()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_EncodeDataOutputX);
BENCHMARK(BM_EncodeProtobuf);
BENCHMARK(BM_DecodeDataInputX);
BENCHMARK(BM_DecodeProtobuf);

// The two sides' throughput and ratios for one direction, from mean CPU seconds per stream.
void Compare(const char* what, double ours, double protobuf) {
  // A time of zero or less counts as no measurement; returning here also avoids a division by zero
  // below.
  if (ours <= 0 || protobuf <= 0) {
    std::printf("%s: not measured\n", what);
    return;
  }
  const Streams& s = GetStreams();
  double ours_bps = static_cast<double>(s.ours.size()) / ours;
  double proto_bps = static_cast<double>(s.protobuf.size()) / protobuf;
  // Both streams hold the same records, so protobuf / ours is the ratio of records per second. The
  // second ratio also weighs the stream sizes: with equal times and our stream 10% larger, the
  // first is 1.00 and the second 1.10.
  std::printf(
      "%s: ours %.1f MB/s, protobuf %.1f MB/s; ratio ours/protobuf %.2f (same records per "
      "second), %.2f (bytes per second)\n",
      what, ours_bps / 1e6, proto_bps / 1e6, protobuf / ours, ours_bps / proto_bps);
}

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingReporter reporter;
  bench::RunAll(&argc, argv, reporter);
  const Streams& s = GetStreams();
  std::printf("\nstream: %d records, %zu bytes as DataOutputX, %zu bytes as protobuf\n", kRecords,
              s.ours.size(), s.protobuf.size());
  // One iteration handles the whole stream, so nanoseconds divided by 1e9 give the seconds per
  // stream that Compare expects.
  Compare("encode", reporter.CpuNs("BM_EncodeDataOutputX") / 1e9,
          reporter.CpuNs("BM_EncodeProtobuf") / 1e9);
  Compare("decode", reporter.CpuNs("BM_DecodeDataInputX") / 1e9,
          reporter.CpuNs("BM_DecodeProtobuf") / 1e9);
  return 0;
}
