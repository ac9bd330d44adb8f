#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/value/value.h"

namespace common::value {

// An ordered list of values (code 70): a Decimal count, then each element with its type code.
// Elements are never absent: Add and Set raise common::util::Exception for a null value.
// Read of a count of 0 keeps the elements the list had (peers rely on this); any other count
// replaces them. A negative count raises.
// Const methods may be called concurrently; anything else needs external synchronization.
class ListValue final : public Value {
 public:
  static constexpr uint8_t kType = kListValue;

  ListValue() = default;

  size_t Size() const { return table_.size(); }
  // Raise common::util::Exception for an index outside 0 to Size() - 1.
  const ValuePtr& Get(size_t index) const;
  void Set(size_t index, ValuePtr v);
  // The Val of a TextValue (BoolValue) element; "" (false) for any other element.
  std::string GetString(size_t index) const;
  bool GetBool(size_t index) const;
  void Add(ValuePtr v);
  void AddString(std::string v);
  void AddLong(int64_t v);
  void Clear() { table_.clear(); }
  const std::vector<ValuePtr>& Elements() const { return table_; }

  // Lists of equal size compare element by element; otherwise this size minus the other's.
  // Any list against an absent value gives 0.
  int64_t CompareTo(const Value* other) const override;
  bool Equals(const Value* other) const override;
  uint8_t GetValueType() const override { return kType; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "[" the elements' texts joined by "," "]"; the empty text for an empty list.
  std::string ToString() const override;

 private:
  std::vector<ValuePtr> table_;
};

inline std::shared_ptr<ListValue> NewListValue() { return std::make_shared<ListValue>(); }

}  // namespace common::value
