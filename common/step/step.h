#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/io/bytes.h"

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::step {

// One step of a transaction profile. The protocol fixes only this interface and how a list of
// steps is written; the kinds of step belong to the agents that send them.
// Implementations say their own thread-safety; the interface adds none.
class Step {
 public:
  virtual ~Step() = default;

  virtual bool GetDrop() const = 0;
  virtual int32_t GetElapsed() const = 0;
  virtual int32_t GetIndex() const = 0;
  virtual int32_t GetParent() const = 0;
  virtual int32_t GetStartTime() const = 0;
  virtual uint8_t GetStepType() const = 0;
  virtual void Read(io::DataInputX& in) = 0;
  virtual void SetDrop(bool drop) = 0;
  virtual void SetIndex(int32_t index) = 0;
  virtual void SetParent(int32_t parent) = 0;
  virtual void SetStartTime(int32_t start_time) = 0;
  virtual void Write(io::DataOutputX& out) const = 0;
};

// The step's type byte, then the step. Returns `out`.
io::DataOutputX& WriteStep(io::DataOutputX& out, const Step& s);

// The steps one after another; none for an absent list.
std::optional<io::Bytes> ToBytesStep(const std::vector<std::shared_ptr<Step>>* steps);

}  // namespace common::step
