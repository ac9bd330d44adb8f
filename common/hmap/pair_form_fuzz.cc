// The integer maps' byte form over arbitrary bytes, with a limited and an unlimited map: reading
// must end with the pairs put or the library exception, both maps must stay consistent, and what
// an unlimited map read must write and read back to the same pairs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/hmap/int_int_linked_map.h"
#include "common/hmap/int_int_map.h"
#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common;
  const std::span<const uint8_t> bytes(data, size);
  hmap::IntIntLinkedMap linked;
  hmap::IntIntLinkedMap limited;
  limited.SetMax(3);
  hmap::IntIntMap unordered(1, 0.75f);
  for (hmap::IntIntLinkedMap* m : {&linked, &limited}) {
    io::DataInputX in(bytes);
    try {
      m->ToObject(in);
    } catch (const util::Exception&) {
    }
    if (static_cast<int64_t>(m->KeyArray().size()) != m->Size()) __builtin_trap();
  }
  {
    io::DataInputX in(bytes);
    try {
      unordered.ToObject(in);
    } catch (const util::Exception&) {
    }
    if (static_cast<int64_t>(unordered.KeyArray().size()) != unordered.Size()) __builtin_trap();
  }
  if (limited.Size() > 3) __builtin_trap();

  io::DataOutputX out;
  linked.ToBytes(out);
  const io::Bytes written = out.ToBytes();
  io::DataInputX again(written);
  hmap::IntIntLinkedMap back;
  back.ToObject(again);
  if (back.ToString() != linked.ToString() || again.Available() != 0) __builtin_trap();
  return 0;
}
