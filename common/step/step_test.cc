/*
 * Checks how a list of steps is written, using a tiny step whose body is two ints. Writing asks a
 * step only for its type and its body, so TinyStep answers several getters with constants and
 * leaves the matching setters empty.
 */
#include "common/step/step.h"

#include <gtest/gtest.h>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/value/testing/hex.h"

namespace common::step {
namespace {

// The smallest step: its index and elapsed time as ints.
class TinyStep final : public Step {
 public:
  TinyStep(int32_t index, int32_t elapsed) : index_(index), elapsed_(elapsed) {}
  bool GetDrop() const override { return false; }
  int32_t GetElapsed() const override { return elapsed_; }
  int32_t GetIndex() const override { return index_; }
  int32_t GetParent() const override { return -1; }
  int32_t GetStartTime() const override { return 0; }
  // Shows up as 2A in the expected bytes.
  uint8_t GetStepType() const override { return 42; }
  void Read(io::DataInputX& in) override {
    index_ = in.ReadInt();
    elapsed_ = in.ReadInt();
  }
  void SetDrop(bool) override {}
  void SetIndex(int32_t index) override { index_ = index; }
  void SetParent(int32_t) override {}
  void SetStartTime(int32_t) override {}
  void Write(io::DataOutputX& out) const override { out.WriteInt(index_).WriteInt(elapsed_); }

 private:
  int32_t index_;
  int32_t elapsed_;
};

TEST(Step, StepsAreWrittenWithTheirType) {
  const std::vector<std::shared_ptr<Step>> steps = {std::make_shared<TinyStep>(1, 2),
                                                    std::make_shared<TinyStep>(3, 4)};
  const auto bytes = ToBytesStep(&steps);
  ASSERT_TRUE(bytes.has_value());
  // Each step takes 9 bytes, the type and two four-byte big-endian ints, with no count or
  // separator in between.
  EXPECT_EQ(value::testing::ToHex(*bytes),
            "2A 00 00 00 01 00 00 00 02 2A 00 00 00 03 00 00 00 04");
  EXPECT_FALSE(ToBytesStep(nullptr).has_value());
  const std::vector<std::shared_ptr<Step>> none;
  // An empty list still yields a value, with no bytes in it, unlike the null list.
  EXPECT_TRUE(ToBytesStep(&none)->empty());
}

}  // namespace
}  // namespace common::step
