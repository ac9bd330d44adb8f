#pragma once

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace common::hmap {

// Where a map of the family answers "no value" (an absent key, a new key's previous value, an
// empty map), a map over values of type V answers V{}: a null pointer, an empty optional, an
// empty text or 0. Pick a pointer or optional value type, or ask ContainsKey, where a stored
// value must be told apart from an absent one.

template <typename V>
concept PointerLikeValue = requires(const V& v) {
  static_cast<bool>(v);
  *v;
}
&&!std::is_convertible_v<V, std::string_view>;

// True for the value that stands for "no value" (a null pointer, an empty optional). Other
// value types have no such value, so none of theirs is empty.
template <typename V>
bool IsEmptyValue(const V& v) {
  if constexpr (PointerLikeValue<V>) {
    return !static_cast<bool>(v);
  } else {
    return false;
  }
}

// The default text form of a value in the maps' text forms: texts as they are, numbers in
// decimal, "<nil>" for an empty pointer or optional, the pointee's form otherwise, and the
// value's own ToString() where it has one.
template <typename V>
std::string FormatValue(const V& v) {
  if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<V, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<V>) {
    return fmt::format("{}", v);
  } else if constexpr (requires {
                         { v.ToString() } -> std::convertible_to<std::string>;
                       }) {
    return v.ToString();
  } else if constexpr (PointerLikeValue<V>) {
    if (!static_cast<bool>(v)) return "<nil>";
    return FormatValue(*v);
  } else {
    return fmt::format("{}", v);
  }
}

}  // namespace common::hmap
