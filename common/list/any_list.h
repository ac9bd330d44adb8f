#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/value.h"

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::list {

// Type numbers of the column lists, written in front of each list by the tables that hold them.
inline constexpr uint8_t kIntList = 1;
inline constexpr uint8_t kLongList = 2;
inline constexpr uint8_t kFloatList = 3;
inline constexpr uint8_t kDoubleList = 4;
inline constexpr uint8_t kStringList = 5;

// One column of a statistics table: a growable array of elements of one type, readable and
// writable in any of the five element types (converted), sortable into a permutation of row
// numbers and filterable by one. Every failure (an index at or past Size, a negative index, a
// text that does not parse, input that ends early) raises common::util::Exception.
// Sorting and SortingAnyList take the list's lock.
// Const methods may be called concurrently; anything else needs external synchronization.
class AnyList {
 public:
  AnyList(const AnyList&) = delete;
  AnyList& operator=(const AnyList&) = delete;
  virtual ~AnyList() = default;

  virtual void AddDouble(double v) = 0;
  virtual void AddFloat(float v) = 0;
  virtual void AddInt(int64_t v) = 0;
  virtual void AddLong(int64_t v) = 0;
  virtual void AddString(std::string_view v) = 0;
  // A new list of this kind holding the elements at `indexes`, in that order; repeats allowed.
  virtual std::shared_ptr<AnyList> Filtering(std::span<const int64_t> indexes) const = 0;
  virtual double GetDouble(int64_t i) const = 0;
  virtual float GetFloat(int64_t i) const = 0;
  virtual int64_t GetInt(int64_t i) const = 0;
  virtual int64_t GetLong(int64_t i) const = 0;
  // No object, for every kind.
  std::any GetObject(int64_t) const { return {}; }
  virtual std::string GetString(int64_t i) const = 0;
  virtual uint8_t GetType() const = 0;
  virtual value::ValuePtr GetValue(int64_t i) const = 0;
  // Reads an int3 count (nothing for 0 or below) and appends that many elements; on an error
  // the elements read before it stay appended.
  virtual void Read(io::DataInputX& in) = 0;
  virtual void SetDouble(int64_t i, double v) = 0;
  virtual void SetFloat(int64_t i, float v) = 0;
  virtual void SetInt(int64_t i, int64_t v) = 0;
  virtual void SetLong(int64_t i, int64_t v) = 0;
  virtual void SetString(int64_t i, std::string_view v) = 0;
  virtual int64_t Size() const = 0;
  // The row numbers in the order that sorts the list; the list itself is not reordered. NaN
  // elements come after every number in both directions; equal elements in no fixed order.
  virtual std::vector<int64_t> Sorting(bool asc) const = 0;
  // As Sorting, with ties ordered by CompareChild on `child`, which is indexed by this list's
  // row numbers and must hold at least as many elements.
  virtual std::vector<int64_t> SortingAnyList(bool asc, const AnyList& child,
                                              bool child_asc) const = 0;
  // An int3 count, then the elements. Raises, writing nothing, for more than 8,388,607 elements.
  virtual void Write(io::DataOutputX& out) const = 0;
  virtual std::string ToString() const = 0;

 protected:
  AnyList() = default;
};

using AnyListPtr = std::shared_ptr<AnyList>;

// -1, 0 or 1 comparing the elements i and j of `list`: as texts (byte-wise) for a StringList,
// else as doubles with NaN after every number. A false `asc` reverses the order of numbers and
// texts (a NaN still comes last).
int CompareChild(const AnyList& list, bool asc, int64_t i, int64_t j);

// A new empty list of the kind of the type number; a StringList for 5 and every unknown number.
AnyListPtr CreateList(uint8_t type);

}  // namespace common::list
