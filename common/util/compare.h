#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common::util::compare {

// Orders of lists and scalars for the value model. A list argument is absent (std::nullopt) or
// present, possibly empty; the two are never equal. A std::optional<std::vector<T>> or a vector
// converts to the list argument directly. All functions are pure and thread-safe.

template <typename T>
using List = std::optional<std::span<const T>>;

// List order: an absent list sorts first (both absent: 0); otherwise the first differing pair
// decides as 1 (left greater) or -1, and without a difference the result is the left length
// minus the right length, not reduced to -1 or 1. Bytes compare unsigned, integers signed,
// texts by unsigned bytes, and a float pair involving NaN counts as equal.
int64_t CompareToBytes(List<uint8_t> left, List<uint8_t> right);
int64_t CompareToInts(List<int32_t> left, List<int32_t> right);
int64_t CompareToLongs(List<int64_t> left, List<int64_t> right);
int64_t CompareToFloats(List<float> left, List<float> right);
int64_t CompareToStrings(List<std::string> left, List<std::string> right);

// True exactly when the matching list order gives 0.
bool EqualBytes(List<uint8_t> left, List<uint8_t> right);
bool EqualInts(List<int32_t> left, List<int32_t> right);
bool EqualLongs(List<int64_t> left, List<int64_t> right);
bool EqualFloats(List<float> left, List<float> right);
bool EqualStrings(List<std::string> left, List<std::string> right);

// Scalar order of the value model, which is descending: 0 when equal, 1 when the left number is
// smaller, -1 when it is larger. For floats and doubles equality is IEEE (+0 equals -0) and a
// NaN on either side gives -1.
int CompareToInt(int32_t left, int32_t right);
int CompareToLong(int64_t left, int64_t right);
int CompareToFloat(float left, float right);
int CompareToDouble(double left, double right);

// 0 when the texts are equal, 1 when the left text sorts first in unsigned byte order, else -1.
int CompareToString(std::string_view left, std::string_view right);

}  // namespace common::util::compare
