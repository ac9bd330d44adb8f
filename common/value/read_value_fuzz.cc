// ReadValue over arbitrary bytes: it must read a value or raise the library exception, and
// whatever it reads must write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common;
  value::ValuePtr v;
  try {
    io::DataInputX in(std::span<const uint8_t>(data, size));
    v = value::ReadValue(in);
  } catch (const util::Exception&) {
    return 0;
  }
  io::DataOutputX first;
  value::WriteValue(first, *v);
  const io::Bytes bytes = first.ToBytes();
  io::DataInputX again(bytes);
  const value::ValuePtr back = value::ReadValue(again);
  io::DataOutputX second;
  value::WriteValue(second, *back);
  if (second.ToBytes() != bytes || again.Available() != 0) {
    __builtin_trap();
  }
  (void)v->ToString();
  (void)v->CompareTo(back.get());
  (void)v->Equals(back.get());
  return 0;
}
