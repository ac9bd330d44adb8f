/*
 * Writes steps back to back with no count or length. A null list gives nullopt, an empty one zero
 * bytes; the pointers in a list must not be null.
 */
#include "common/step/step.h"

#include "common/io/data_output_x.h"

namespace common::step {

io::DataOutputX& WriteStep(io::DataOutputX& out, const Step& s) {
  out.WriteByte(s.GetStepType());
  s.Write(out);
  return out;
}

std::optional<io::Bytes> ToBytesStep(const std::vector<std::shared_ptr<Step>>* steps) {
  if (steps == nullptr) return std::nullopt;
  io::DataOutputX out;
  for (const auto& s : *steps) WriteStep(out, *s);
  return out.TakeBytes();
}

}  // namespace common::step
