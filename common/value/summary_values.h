#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/value/value.h"

namespace common::value {

// An aggregate of samples: their sum, count, minimum and maximum. Two summaries compare and are
// equal by Sum and Count alone (Min and Max take no part; equal sums with different counts give
// -1 both ways).
// Const methods may be called concurrently; anything else needs external synchronization.
class SummaryValue : public Value {
 public:
  // a + b with the wrap of the 32-bit count on the wire.
  static int32_t WrappedCount(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }

  // Folds `o` (may be null) into this summary: nothing happens when o is null or counts 0;
  // otherwise the counts and sums add up and Min/Max become the IEEE minimum/maximum in double
  // precision. This summary's own bounds take part even while its count is 0, so a new
  // summary keeps its zero bounds unless o's lie beyond them (peers rely on this).
  virtual SummaryValue& Add(const SummaryValue* o) = 0;
  // Adds 1 to Count; past INT32_MAX it wraps, as Add does.
  virtual void AddCount() = 0;
  virtual int32_t GetCount() const = 0;
  virtual double DoubleSum() const = 0;
  virtual double DoubleMin() const = 0;
  virtual double DoubleMax() const = 0;
  // The fields as integers; a double truncates as TruncateToLong does.
  virtual int64_t LongSum() const = 0;
  virtual int64_t LongMin() const = 0;
  virtual int64_t LongMax() const = 0;
  // 0 when Count is 0, else Sum / Count in double precision.
  double DoubleAvg() const;
  // DoubleAvg truncated as TruncateToLong does.
  int64_t LongAvg() const;
  // "[sum= S ,count= C ,min= M ,max= X ]" and a newline; numbers in their shortest text.
  std::string ToString() const override;
};

// Code 45: double Sum, int Count, double Min, double Max (28 bytes).
// Writes require external synchronization.
class DoubleSummary final : public SummaryValue {
 public:
  static constexpr uint8_t kType = kDoubleSummary;

  DoubleSummary() = default;
  DoubleSummary(double sum, int32_t count, double min, double max)
      : sum_(sum), count_(count), min_(min), max_(max) {}

  double Sum() const { return sum_; }
  double Min() const { return min_; }
  double Max() const { return max_; }

  SummaryValue& Add(const SummaryValue* o) override;
  void AddCount() override { count_ = WrappedCount(count_, 1); }
  int32_t GetCount() const override { return count_; }
  double DoubleSum() const override { return sum_; }
  double DoubleMin() const override { return min_; }
  double DoubleMax() const override { return max_; }
  int64_t LongSum() const override;
  int64_t LongMin() const override;
  int64_t LongMax() const override;

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;

 private:
  double sum_ = 0;
  int32_t count_ = 0;
  double min_ = 0;
  double max_ = 0;
};

// Code 46: long Sum, int Count, long Min, long Max (28 bytes). Add takes the bounds through
// double precision, so bounds beyond 2^53 lose precision and 2^63 becomes INT64_MIN.
// Writes require external synchronization.
class LongSummary final : public SummaryValue {
 public:
  static constexpr uint8_t kType = kLongSummary;

  LongSummary() = default;
  LongSummary(int64_t sum, int32_t count, int64_t min, int64_t max)
      : sum_(sum), count_(count), min_(min), max_(max) {}

  int64_t Sum() const { return sum_; }
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }

  SummaryValue& Add(const SummaryValue* o) override;
  void AddCount() override { count_ = WrappedCount(count_, 1); }
  int32_t GetCount() const override { return count_; }
  double DoubleSum() const override { return static_cast<double>(sum_); }
  double DoubleMin() const override { return static_cast<double>(min_); }
  double DoubleMax() const override { return static_cast<double>(max_); }
  int64_t LongSum() const override { return sum_; }
  int64_t LongMin() const override { return min_; }
  int64_t LongMax() const override { return max_; }

  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;

 private:
  int64_t sum_ = 0;
  int32_t count_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 0;
};

inline std::shared_ptr<DoubleSummary> NewDoubleSummary(double sum, int32_t count, double min,
                                                       double max) {
  return std::make_shared<DoubleSummary>(sum, count, min, max);
}
inline std::shared_ptr<LongSummary> NewLongSummary(int64_t sum, int32_t count, int64_t min,
                                                   int64_t max) {
  return std::make_shared<LongSummary>(sum, count, min, max);
}

}  // namespace common::value
