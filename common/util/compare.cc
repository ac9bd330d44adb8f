/*
 * Gives two families of order: lists ascend and scalars descend. The list functions go through
 * CompareLists, which lets ElementOrder judge each pair, and the Equal functions test its result
 * for 0, so equality and order cannot disagree. The number functions go through DescendingOrder,
 * and CompareToString does the same for texts.
 */
#include "common/util/compare.h"

namespace common::util::compare {

namespace {

// Ascending three-way order of one pair; for floats "neither is greater" means equal, so NaN
// never decides.
template <typename T>
int ElementOrder(const T& left, const T& right) {
  if (left > right) return 1;
  if (left < right) return -1;
  return 0;
}

// Chosen over the template for strings. The result of compare may have any magnitude, so only its
// sign is kept.
int ElementOrder(const std::string& left, const std::string& right) {
  // char_traits<char> compares as unsigned char.
  const int c = std::string_view(left).compare(right);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

template <typename T>
int64_t CompareLists(List<T> left, List<T> right) {
  if (!left.has_value() || !right.has_value()) {
    // Present counts as 1 and absent as 0: absent against present gives -1, both absent 0.
    return static_cast<int64_t>(left.has_value()) - static_cast<int64_t>(right.has_value());
  }
  const size_t n = left->size() < right->size() ? left->size() : right->size();
  for (size_t i = 0; i < n; ++i) {
    const int order = ElementOrder((*left)[i], (*right)[i]);
    if (order != 0) return order;
  }
  // The sizes are made signed first so that the difference can be negative: lengths 1 and 3 give
  // -2.
  return static_cast<int64_t>(left->size()) - static_cast<int64_t>(right->size());
}

template <typename T>
int DescendingOrder(T left, T right) {
  if (left == right) return 0;
  // With a NaN both tests are false and the result is -1 whichever side it is on, so swapping the
  // arguments does not flip the sign.
  return left < right ? 1 : -1;
}

}  // namespace

int64_t CompareToBytes(List<uint8_t> left, List<uint8_t> right) {
  return CompareLists(left, right);
}
int64_t CompareToInts(List<int32_t> left, List<int32_t> right) { return CompareLists(left, right); }
int64_t CompareToLongs(List<int64_t> left, List<int64_t> right) {
  return CompareLists(left, right);
}
int64_t CompareToFloats(List<float> left, List<float> right) { return CompareLists(left, right); }
int64_t CompareToStrings(List<std::string> left, List<std::string> right) {
  return CompareLists(left, right);
}

bool EqualBytes(List<uint8_t> left, List<uint8_t> right) { return CompareLists(left, right) == 0; }
bool EqualInts(List<int32_t> left, List<int32_t> right) { return CompareLists(left, right) == 0; }
bool EqualLongs(List<int64_t> left, List<int64_t> right) { return CompareLists(left, right) == 0; }
// Not transitive with NaN: {1} equals {NaN} and {NaN} equals {2}, but {1} does not equal {2}.
bool EqualFloats(List<float> left, List<float> right) { return CompareLists(left, right) == 0; }
bool EqualStrings(List<std::string> left, List<std::string> right) {
  return CompareLists(left, right) == 0;
}

int CompareToInt(int32_t left, int32_t right) { return DescendingOrder(left, right); }
int CompareToLong(int64_t left, int64_t right) { return DescendingOrder(left, right); }
int CompareToFloat(float left, float right) { return DescendingOrder(left, right); }
int CompareToDouble(double left, double right) { return DescendingOrder(left, right); }

int CompareToString(std::string_view left, std::string_view right) {
  const int c = left.compare(right);
  return c == 0 ? 0 : (c < 0 ? 1 : -1);
}

}  // namespace common::util::compare
