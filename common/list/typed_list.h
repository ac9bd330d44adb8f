#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/list/any_list.h"

namespace common::list {

// A column list of elements of type T with the type number kCode: IntList and LongList (64-bit
// integers, Decimals on the wire), FloatList, DoubleList and StringList (Texts). The table's
// length is the capacity; it grows to old + old/2 (or to what is needed, if more) and never past
// 2,147,483,639 slots ("too big size"). Slots at and past Size hold zero or the empty text.
// Sorting and SortingAnyList take this list's lock (not a child's).
// Const methods may be called concurrently; anything else needs external synchronization.
template <typename T, uint8_t kCode>
class TypedList final : public AnyList {
 public:
  static constexpr uint8_t kType = kCode;

  TypedList() = default;
  // A table of `capacity` empty slots.
  explicit TypedList(int64_t capacity);

  void AddDouble(double v) override;
  void AddFloat(float v) override;
  void AddInt(int64_t v) override;
  void AddLong(int64_t v) override;
  void AddString(std::string_view v) override;
  std::shared_ptr<AnyList> Filtering(std::span<const int64_t> indexes) const override;
  double GetDouble(int64_t i) const override;
  float GetFloat(int64_t i) const override;
  int64_t GetInt(int64_t i) const override;
  int64_t GetLong(int64_t i) const override;
  std::string GetString(int64_t i) const override;
  uint8_t GetType() const override { return kType; }
  value::ValuePtr GetValue(int64_t i) const override;
  void Read(io::DataInputX& in) override;
  void SetDouble(int64_t i, double v) override;
  void SetFloat(int64_t i, float v) override;
  void SetInt(int64_t i, int64_t v) override;
  void SetLong(int64_t i, int64_t v) override;
  void SetString(int64_t i, std::string_view v) override;
  int64_t Size() const override { return size_; }
  std::vector<int64_t> Sorting(bool asc) const override;
  std::vector<int64_t> SortingAnyList(bool asc, const AnyList& child,
                                      bool child_asc) const override;
  void Write(io::DataOutputX& out) const override;
  // Every slot of the table, also those past Size: "[e0 e1 ...]".
  std::string ToString() const override;

  // Makes room once, then appends.
  void AddAll(const TypedList& other);
  void AddAllArray(std::span<const T> values);
  std::vector<T> ToArray() const;
  // Does nothing.
  void Sort() {}
  // The table's length, for tests of growth.
  int64_t Capacity() const { return static_cast<int64_t>(table_.size()); }

  // The element at i; raises past Size.
  const T& get(int64_t i) const;
  // Replaces the element at i and returns the old one; raises past Size.
  T set(int64_t i, T v);
  void add(T v);
  void ensure(int64_t need);

 private:
  template <typename Less>
  std::vector<int64_t> SortedKeys(Less&& less) const;

  int64_t size_ = 0;
  std::vector<T> table_;
  mutable std::mutex lock_;
};

using IntList = TypedList<int64_t, kIntList>;
using LongList = TypedList<int64_t, kLongList>;
using FloatList = TypedList<float, kFloatList>;
using DoubleList = TypedList<double, kDoubleList>;
using StringList = TypedList<std::string, kStringList>;

extern template class TypedList<int64_t, kIntList>;
extern template class TypedList<int64_t, kLongList>;
extern template class TypedList<float, kFloatList>;
extern template class TypedList<double, kDoubleList>;
extern template class TypedList<std::string, kStringList>;

inline std::shared_ptr<IntList> NewIntList(int64_t capacity) {
  return std::make_shared<IntList>(capacity);
}
inline std::shared_ptr<IntList> NewIntListDefault() { return std::make_shared<IntList>(); }
inline std::shared_ptr<LongList> NewLongList(int64_t capacity) {
  return std::make_shared<LongList>(capacity);
}
inline std::shared_ptr<LongList> NewLongListDefault() { return std::make_shared<LongList>(); }
inline std::shared_ptr<FloatList> NewFloatList(int64_t capacity) {
  return std::make_shared<FloatList>(capacity);
}
inline std::shared_ptr<FloatList> NewFloatListDefault() { return std::make_shared<FloatList>(); }
inline std::shared_ptr<DoubleList> NewDoubleList(int64_t capacity) {
  return std::make_shared<DoubleList>(capacity);
}
inline std::shared_ptr<DoubleList> NewDoubleListDefault() {
  return std::make_shared<DoubleList>();
}
inline std::shared_ptr<StringList> NewStringList(int64_t capacity) {
  return std::make_shared<StringList>(capacity);
}
inline std::shared_ptr<StringList> NewStringListDefault() {
  return std::make_shared<StringList>();
}

}  // namespace common::list
