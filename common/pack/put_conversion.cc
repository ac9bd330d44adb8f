/*
 * Turns a stored value back into a plain number by its type code, and raises the error for
 * arguments that Put refuses. Null and non-numeric values give 0, which a caller cannot tell from
 * a stored zero.
 */
#include "common/pack/put_conversion.h"

#include "common/util/error.h"
#include "common/value/number.h"
#include "common/value/summary_values.h"

namespace common::pack {
namespace internal {

void RaiseUnsupported(const char* type_name) {
  throw util::Exception(std::string("Panic, Not supported type ") + type_name +
                        ". available type: value.Value, int, int32, int64, float32, float64, "
                        "string ");
}

}  // namespace internal

double NumberAsDouble(const value::Value* v) {
  if (v == nullptr) {
    return 0;
  }
  switch (v->GetValueType()) {
    // A double holds integers exactly only up to 2^53, so larger ones may be rounded: 2^53 + 1
    // comes back as 2^53. The same goes for LongValue below.
    case value::kDecimalValue:
      return static_cast<double>(static_cast<const value::DecimalValue*>(v)->Val());
    case value::kIntValue:
      return static_cast<const value::IntValue*>(v)->Val();
    case value::kLongValue:
      return static_cast<double>(static_cast<const value::LongValue*>(v)->Val());
    case value::kFloatValue:
      return static_cast<const value::FloatValue*>(v)->Val();
    case value::kDoubleValue:
      return static_cast<const value::DoubleValue*>(v)->Val();
    // Both summary types are read through their common base SummaryValue, so one cast serves the
    // two codes.
    case value::kDoubleSummary:
    case value::kLongSummary:
      return static_cast<const value::SummaryValue*>(v)->DoubleAvg();
    default:
      return 0;
  }
}

int64_t NumberAsLong(const value::Value* v) {
  if (v == nullptr) {
    return 0;
  }
  switch (v->GetValueType()) {
    case value::kDecimalValue:
      return static_cast<const value::DecimalValue*>(v)->Val();
    case value::kIntValue:
      return static_cast<const value::IntValue*>(v)->Val();
    case value::kLongValue:
      return static_cast<const value::LongValue*>(v)->Val();
    case value::kFloatValue:
      // A plain cast of NaN or an out-of-range number to int64_t is undefined in C++, hence the
      // helper. In range it drops the fraction: 2.9 gives 2 and -2.9 gives -2.
      return value::TruncateToLong(static_cast<const value::FloatValue*>(v)->Val());
    case value::kDoubleValue:
      return value::TruncateToLong(static_cast<const value::DoubleValue*>(v)->Val());
    case value::kDoubleSummary:
    case value::kLongSummary:
      return static_cast<const value::SummaryValue*>(v)->LongAvg();
    default:
      return 0;
  }
}

}  // namespace common::pack
