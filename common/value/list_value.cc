/*
 * Implements the ordered list of values on a vector of shared pointers. The mutators keep null out
 * of the vector, which lets comparison, writing and text output dereference each element without a
 * check. Reading and writing recurse through ReadValue and WriteValue, so lists may hold further
 * containers.
 */
#include "common/value/list_value.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace common::value {
namespace {

void CheckIndex(size_t index, size_t size) {
  if (index >= size) {
    throw util::Exception("ListValue index " + std::to_string(index) + " out of range, size " +
                          std::to_string(size));
  }
}

void CheckPresent(const ValuePtr& v) {
  if (v == nullptr) {
    throw util::Exception("ListValue cannot hold an absent value");
  }
}

}  // namespace

const ValuePtr& ListValue::Get(size_t index) const {
  CheckIndex(index, table_.size());
  return table_[index];
}

void ListValue::Set(size_t index, ValuePtr v) {
  CheckIndex(index, table_.size());
  // Both checks come before the assignment, so a Set that raises leaves the list as it was.
  CheckPresent(v);
  table_[index] = std::move(v);
}

std::string ListValue::GetString(size_t index) const {
  // Unlike Get, an index past the end does not raise; it gives the same "" as an element of
  // another type.
  const auto* v = index < table_.size() ? As<TextValue>(table_[index].get()) : nullptr;
  return v == nullptr ? std::string() : v->Val();
}

bool ListValue::GetBool(size_t index) const {
  const auto* v = index < table_.size() ? As<BoolValue>(table_[index].get()) : nullptr;
  return v != nullptr && v->Val();
}

void ListValue::Add(ValuePtr v) {
  CheckPresent(v);
  table_.push_back(std::move(v));
}

// The value is freshly made and cannot be null, so CheckPresent is not needed.
void ListValue::AddString(std::string v) { table_.push_back(NewTextValue(std::move(v))); }

void ListValue::AddLong(int64_t v) { table_.push_back(NewDecimalValue(v)); }

int64_t ListValue::CompareTo(const Value* other) const {
  if (other == nullptr) {
    return 0;
  }
  if (other->GetValueType() != kType) {
    return CompareCodes(kType, other->GetValueType());
  }
  const auto& o = static_cast<const ListValue*>(other)->table_;
  if (table_.size() != o.size()) {
    // The sizes are cast before subtracting because size_t would wrap: 1 element against 3 must
    // give -2.
    return static_cast<int64_t>(table_.size()) - static_cast<int64_t>(o.size());
  }
  for (size_t i = 0; i < table_.size(); ++i) {
    if (const int64_t c = table_[i]->CompareTo(o[i].get()); c != 0) {
      return c;
    }
  }
  return 0;
}

bool ListValue::Equals(const Value* other) const {
  if (other == nullptr || other->GetValueType() != kType) {
    return false;
  }
  const auto& o = static_cast<const ListValue*>(other)->table_;
  if (table_.size() != o.size()) {
    return false;
  }
  for (size_t i = 0; i < table_.size(); ++i) {
    if (!table_[i]->Equals(o[i].get())) {
      return false;
    }
  }
  return true;
}

void ListValue::Read(io::DataInputX& in) {
  const int64_t n = in.ReadDecimal();
  const int64_t limit = in.policy().max_list_entries;
  // With a positive limit, a count outside 1 to limit returns at once, even a negative one. The
  // list keeps its elements and the input stays just after the count.
  if (limit > 0 && (n <= 0 || n > limit)) {
    return;
  }
  if (n < 0) {
    throw util::Exception("ListValue count is negative: " + std::to_string(n));
  }
  if (n == 0) {
    return;
  }
  // Stays alive until the function returns, so it spans the nested reads made by ReadValue.
  ReadDepthGuard depth;
  // The old elements go only after the count has passed the checks. If a later element raises, the
  // list holds the new elements read up to then.
  table_.clear();
  // Every element takes at least its type code byte.
  table_.reserve(ReserveHint(n, in.Available(), 1));
  for (int64_t i = 0; i < n; ++i) {
    table_.push_back(ReadValue(in));
  }
}

void ListValue::Write(io::DataOutputX& out) const {
  out.WriteDecimal(static_cast<int64_t>(table_.size()));
  for (const ValuePtr& v : table_) {
    WriteValue(out, *v);
  }
}

std::string ListValue::ToString() const {
  if (table_.empty()) {
    return {};
  }
  std::string text = "[";
  for (size_t i = 0; i < table_.size(); ++i) {
    if (i != 0) {
      text += ',';
    }
    text += table_[i]->ToString();
  }
  text += ']';
  return text;
}

}  // namespace common::value
