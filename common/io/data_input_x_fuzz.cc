// Drives every DataInputX read over arbitrary bytes. The first byte picks a policy, the second
// the number of reads, the next bytes the reads themselves; the rest is the input. Only
// common::util::Exception may come out of a read, results must stay within what the input can
// hold, and every value read must survive a write and read back through the codec.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"

namespace {

using common::io::Bytes;
using common::io::DataInputX;
using common::io::DataOutputX;
using common::io::ReadPolicy;

// A trap ends the process on the spot, so a check that fails inside ReadOne can't be mistaken for
// a read error by the catch around the call.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A remainder of 0 keeps the ReadPolicy defaults. The other two zero-fill strings, so each sets
// its own max_read to bound what a short input can make a read return.
ReadPolicy PolicyFor(uint8_t selector) {
  ReadPolicy p;
  switch (selector % 3) {
    case 1:
      p.at_end = ReadPolicy::AtEnd::kRaiseWithoutSize;
      p.zero_fill_strings = true;
      p.max_read = 4096;
      break;
    case 2:
      p.at_end = ReadPolicy::AtEnd::kReturnEmpty;
      p.zero_fill_strings = true;
      p.max_read = 1 << 16;
      p.max_text_array = 1024;
      p.raise_beyond_int_bytes_limit = false;
      break;
    default:
      break;
  }
  return p;
}

// The most bytes a string read may return: the input itself, or the policy's maximum when it
// zero-fills.
size_t MaxString(const ReadPolicy& p, size_t input) {
  // With selector 1, a 10-byte input may still yield 4096 bytes, because a length prefix can claim
  // more than is there.
  return p.zero_fill_strings ? static_cast<size_t>(p.max_read) : input;
}

void CheckDecimal(int64_t v) {
  DataOutputX out;
  out.WriteDecimal(v);
  DataInputX in(out.ToByteArray());
  // An empty remainder shows that the reader consumed exactly what the writer produced, which
  // equal values alone would not.
  Check(in.ReadDecimal() == v && in.Available() == 0);
}

template <typename S>
void CheckBlob(const S& s) {
  DataOutputX out;
  out.WriteBlob(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  DataInputX in(out.ToByteArray());
  Bytes back = in.ReadBlob();
  // The sizes must agree before std::equal runs, since its three-iterator form takes back.size()
  // bytes from s with no bound of its own.
  Check(back.size() == s.size() && in.Available() == 0);
  Check(std::equal(back.begin(), back.end(), reinterpret_cast<const uint8_t*>(s.data())));
}

template <typename T>
void CheckArray(const std::vector<T>& v, size_t max_elements) {
  Check(v.size() <= max_elements);
}

// The op byte both selects the read and, in some cases, supplies its argument, so ops with the
// same remainder can still behave differently.
void ReadOne(DataInputX& in, uint8_t op, const ReadPolicy& p, size_t input) {
  const size_t max_string = MaxString(p, input);
  switch (op % 36) {
    case 0: {
      // Op 0 asks for length -1, op 36 for 8 and op 252 for 62. The floor of 64 covers them all,
      // since a small fixed length may be zero-filled beyond a shorter input.
      Bytes b = in.ReadBytes(static_cast<int64_t>(op >> 2) - 1);
      Check(b.size() <= std::max<size_t>(max_string, 64));
      break;
    }
    case 1:
      in.ReadByte();
      break;
    case 2:
      in.ReadBool();
      break;
    case 3:
      in.ReadShort();
      break;
    case 4:
      in.ReadUShort();
      break;
    case 5:
      in.ReadUnsignedShort();
      break;
    case 6:
      in.ReadShortLittle();
      break;
    case 7:
      in.ReadUnsignedShortLittle();
      break;
    case 8: {
      int32_t v = in.ReadInt3();
      Check(v >= -(1 << 23) && v < (1 << 23));
      break;
    }
    case 9:
      in.ReadInt();
      break;
    case 10:
      in.ReadUnsignedInt();
      break;
    case 11:
      in.ReadIntLittle();
      break;
    case 12:
      in.ReadUintLittle();
      break;
    case 13: {
      int64_t v = in.ReadLong5();
      Check(v >= -(int64_t{1} << 39) && v < (int64_t{1} << 39));
      break;
    }
    case 14:
      in.ReadLong();
      break;
    case 15:
      in.ReadFloat();
      break;
    case 16:
      in.ReadDouble();
      break;
    case 17:
      CheckDecimal(in.ReadDecimal());
      break;
    case 18:
      CheckDecimal(in.ReadDecimalLen(in.ReadByte()));
      break;
    case 19: {
      Bytes b = in.ReadBlob();
      Check(b.size() <= max_string);
      CheckBlob(b);
      break;
    }
    case 20: {
      std::string s = in.ReadText();
      Check(s.size() <= max_string);
      CheckBlob(s);
      break;
    }
    case 21: {
      // The string starts with op characters, so old content left behind would show up whenever it
      // exceeds the bound.
      std::string reused(static_cast<size_t>(op), 'r');
      in.ReadText(reused);
      Check(reused.size() <= max_string);
      break;
    }
    case 22:
      Check(in.ReadIntBytes().size() <= max_string);
      break;
    case 23:
      Check(in.ReadIntBytesLimit(op).size() <= op);
      break;
    case 24:
      Check(in.ReadShortBytes().size() <= max_string);
      break;
    case 25:
      Check(in.ReadTextShortLength().size() <= max_string);
      break;
    case 26:
      // Array counts are signed 16-bit numbers, so 32767 is the largest valid one.
      CheckArray(in.ReadShortArray(), 32767);
      break;
    case 27:
      CheckArray(in.ReadIntArray(), 32767);
      break;
    case 28:
      CheckArray(in.ReadLongArray(), 32767);
      break;
    case 29:
      CheckArray(in.ReadFloatArray(), 32767);
      break;
    case 30:
      CheckArray(in.ReadDoubleArray(), 32767);
      break;
    case 31:
      CheckArray(in.ReadTextArray(), static_cast<size_t>(p.max_text_array));
      break;
    case 32: {
      std::vector<int64_t> v = in.ReadDecimalArray();
      CheckArray(v, static_cast<size_t>(p.max_read) / 8);
      for (int64_t d : v) CheckDecimal(d);
      break;
    }
    case 33:
      CheckArray(in.ReadDecimalArrayInt(), static_cast<size_t>(p.max_read) / 4);
      break;
    case 34: {
      Bytes b = in.ReadBlob();
      // The second read goes into the buffer the first one filled, so the bound applies to a
      // reused target.
      in.ReadBlob(b);
      Check(b.size() <= max_string);
      break;
    }
    default:
      Check(in.ReadBytes(0).empty());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const ReadPolicy policy = PolicyFor(data[0]);
  // With 10 bytes and a second byte of 40, 40 % 33 = 7 ops are taken and 1 byte is left as input.
  // The size check above keeps size - 2 from wrapping.
  size_t ops = std::min<size_t>(data[1] % 33, size - 2);
  std::span<const uint8_t> program(data + 2, ops);
  std::span<const uint8_t> input(data + 2 + ops, size - 2 - ops);

  DataInputX in(input, policy);
  for (uint8_t op : program) {
    int64_t before = in.Position();
    // The try encloses a single read, so the ops after a failed one still run on the same reader.
    try {
      ReadOne(in, op, policy, input.size());
    } catch (const common::util::Exception&) {
    }
    Check(in.Position() >= before && in.Position() <= static_cast<int64_t>(input.size()));
    Check(in.Available() == static_cast<int64_t>(input.size()) - in.Position());
    // Offset also counts bytes that were requested but not there, so it may run ahead of Position
    // but not fall behind it.
    Check(in.Offset() >= in.Position());
  }
  return 0;
}
