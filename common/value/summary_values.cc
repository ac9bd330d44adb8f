/*
 * Folds, averages, prints, orders and serializes the two summary kinds through one shared accessor
 * interface. Add reads its argument in the receiver's own number form, DoubleSummary through the
 * Double accessors and LongSummary through the Long ones, so either kind can absorb the other.
 * CompareTo and Equals go through two templates that look at the type code first, so a double and
 * a long summary with the same numbers are still unequal. Read and Write of a type must keep the
 * same field order: sum, count, min, max.
 */
#include "common/value/summary_values.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/value/number.h"
#include "common/value/text_form.h"

namespace common::value {
namespace {

// Sum and Count decide; Min and Max take no part. The sums compare descending, and any pair
// that is not equal but not smaller (a NaN, or equal sums with other counts) gives -1.
template <typename S>
int64_t CompareSummaries(const S& self, const Value* other) {
  if (other == nullptr) {
    return 1;
  }
  if (other->GetValueType() != S::kType) {
    // Both directions are positive: code 45 against 46 gives 255, and 46 against 45 gives 1.
    return CompareCodes(S::kType, other->GetValueType());
  }
  const S& o = *static_cast<const S*>(other);
  if (self.Sum() == o.Sum() && self.GetCount() == o.GetCount()) {
    return 0;
  }
  return self.Sum() < o.Sum() ? 1 : -1;
}

// A NaN sum makes a summary unequal even to itself, because NaN == NaN is false.
template <typename S>
bool EqualSummaries(const S& self, const Value* other) {
  if (other == nullptr || other->GetValueType() != S::kType) {
    return false;
  }
  const S& o = *static_cast<const S*>(other);
  return self.Sum() == o.Sum() && self.GetCount() == o.GetCount();
}

}  // namespace

double SummaryValue::DoubleAvg() const {
  const int32_t count = GetCount();
  // The zero check avoids 0 / 0, which would give NaN. A count that has wrapped below zero still
  // divides, and flips the sign.
  return count == 0 ? 0 : DoubleSum() / count;
}

int64_t SummaryValue::LongAvg() const {
  // Sum 7 with count 2 averages 3.5 and gives 3. Long sums take this path through double too.
  return GetCount() == 0 ? 0 : TruncateToLong(DoubleAvg());
}

std::string SummaryValue::ToString() const {
  const bool is_long = GetValueType() == kLongSummary;
  // Long summaries print from the integer accessors, since a double would lose digits beyond 2^53.
  auto number = [&](double d, int64_t l) { return is_long ? std::to_string(l) : ShortestText(d); };
  return "[sum= " + number(DoubleSum(), LongSum()) + " ,count= " + std::to_string(GetCount()) +
         " ,min= " + number(DoubleMin(), LongMin()) + " ,max= " + number(DoubleMax(), LongMax()) +
         " ]\n";
}

SummaryValue& DoubleSummary::Add(const SummaryValue* o) {
  if (o == nullptr || o->GetCount() == 0) {
    return *this;
  }
  // Each field of o is read in the statement that updates the same field here, so adding a summary
  // to itself doubles its sum and count.
  count_ = WrappedCount(count_, o->GetCount());
  sum_ += o->DoubleSum();
  // Adding one sample of 5 to a new summary leaves min_ at 0 and moves max_ to 5.
  min_ = IeeeMin(min_, o->DoubleMin());
  max_ = IeeeMax(max_, o->DoubleMax());
  return *this;
}

int64_t DoubleSummary::LongSum() const { return TruncateToLong(sum_); }
int64_t DoubleSummary::LongMin() const { return TruncateToLong(min_); }
int64_t DoubleSummary::LongMax() const { return TruncateToLong(max_); }

int64_t DoubleSummary::CompareTo(const Value* other) const {
  return CompareSummaries(*this, other);
}
bool DoubleSummary::Equals(const Value* other) const { return EqualSummaries(*this, other); }

void DoubleSummary::Read(io::DataInputX& in) {
  sum_ = in.ReadDouble();
  count_ = in.ReadInt();
  min_ = in.ReadDouble();
  max_ = in.ReadDouble();
}

void DoubleSummary::Write(io::DataOutputX& out) const {
  out.WriteDouble(sum_).WriteInt(count_).WriteDouble(min_).WriteDouble(max_);
}

SummaryValue& LongSummary::Add(const SummaryValue* o) {
  if (o == nullptr || o->GetCount() == 0) {
    return *this;
  }
  count_ = WrappedCount(count_, o->GetCount());
  // Wrapping, as the 64-bit field of a peer does.
  sum_ = static_cast<int64_t>(static_cast<uint64_t>(sum_) + static_cast<uint64_t>(o->LongSum()));
  // The bound held here goes through double even when it wins: a min_ of 9007199254740993 comes
  // back as 9007199254740992.
  min_ = TruncateToLong(IeeeMin(static_cast<double>(min_), static_cast<double>(o->LongMin())));
  max_ = TruncateToLong(IeeeMax(static_cast<double>(max_), static_cast<double>(o->LongMax())));
  return *this;
}

int64_t LongSummary::CompareTo(const Value* other) const { return CompareSummaries(*this, other); }
bool LongSummary::Equals(const Value* other) const { return EqualSummaries(*this, other); }

void LongSummary::Read(io::DataInputX& in) {
  sum_ = in.ReadLong();
  count_ = in.ReadInt();
  min_ = in.ReadLong();
  max_ = in.ReadLong();
}

void LongSummary::Write(io::DataOutputX& out) const {
  out.WriteLong(sum_).WriteInt(count_).WriteLong(min_).WriteLong(max_);
}

}  // namespace common::value
