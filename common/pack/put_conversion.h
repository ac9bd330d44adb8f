#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "common/value/value.h"

namespace common::pack {

// How the tagged packs turn a Put argument into a value. Each C++ argument type has one row;
// a string literal is a text (it must not decay to bool).
//
//   argument                               TagCountPack           TagLogPack
//   ValuePtr (any value type)              stored unchanged       stored unchanged
//   text (std::string, string_view, char*) TextValue              TextValue
//   int16                                  DecimalValue           raises
//   int32, int64, long long                DecimalValue           DecimalValue
//   uint32                                 DecimalValue           raises
//   uint64, unsigned long long             DecimalValue (bits)    raises
//   float / double                         FloatValue/DoubleValue FloatValue/DoubleValue
//   bool, int8, uint8, char, uint16,       TextValue of the       raises
//   null (nullptr, null ValuePtr/char*)    default text form
//
// The default text form is "true"/"false", a number in decimal, "<nil>" for null. Any other
// argument type does not compile.
enum class PutRule {
  kCount,  // TagCountPack: every row converts.
  kLog,    // TagLogPack: rows marked "raises" throw common::util::Exception.
};

namespace internal {

template <typename T>
struct IsValuePtr : std::false_type {};
template <typename V>
struct IsValuePtr<std::shared_ptr<V>> : std::is_base_of<value::Value, V> {};

// The argument type's name in TagLogPack's message.
template <typename D>
constexpr const char* TypeName() {
  if constexpr (std::is_same_v<D, bool>) return "bool";
  else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char>) return "int8";
  else if constexpr (std::is_same_v<D, unsigned char>) return "uint8";
  else if constexpr (std::is_same_v<D, short>) return "int16";
  else if constexpr (std::is_same_v<D, unsigned short>) return "uint16";
  else if constexpr (std::is_same_v<D, unsigned int>) return "uint32";
  else if constexpr (std::is_same_v<D, unsigned long>) return "uint64";
  else if constexpr (std::is_same_v<D, unsigned long long>) return "uint";
  else return "<nil>";
}

[[noreturn]] void RaiseUnsupported(const char* type_name);

inline value::ValuePtr Absent(PutRule rule) {
  if (rule == PutRule::kLog) RaiseUnsupported("<nil>");
  return value::NewTextValue("<nil>");
}

}  // namespace internal

template <typename T>
value::ValuePtr ToPutValue(PutRule rule, T&& arg) {
  using D = std::remove_cvref_t<T>;
  if constexpr (internal::IsValuePtr<D>::value) {
    if (arg == nullptr) return internal::Absent(rule);
    return value::ValuePtr(std::forward<T>(arg));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return internal::Absent(rule);
  } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                       std::is_same_v<std::decay_t<T>, char*>) {
    const char* p = arg;
    if (p == nullptr) return internal::Absent(rule);
    return value::NewTextValue(std::string(p));
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return value::NewTextValue(std::string(std::string_view(arg)));
  } else if constexpr (std::is_same_v<D, float>) {
    return value::NewFloatValue(arg);
  } else if constexpr (std::is_same_v<D, double>) {
    return value::NewDoubleValue(arg);
  } else if constexpr (std::is_same_v<D, int> || std::is_same_v<D, long> ||
                       std::is_same_v<D, long long>) {
    return value::NewDecimalValue(static_cast<int64_t>(arg));
  } else if constexpr (std::is_same_v<D, short> || std::is_same_v<D, unsigned int> ||
                       std::is_same_v<D, unsigned long> ||
                       std::is_same_v<D, unsigned long long>) {
    if (rule == PutRule::kLog) internal::RaiseUnsupported(internal::TypeName<D>());
    // The same 64 bits: from 2^63 on the stored number is negative.
    return value::NewDecimalValue(static_cast<int64_t>(arg));
  } else if constexpr (std::is_same_v<D, bool>) {
    if (rule == PutRule::kLog) internal::RaiseUnsupported("bool");
    return value::NewTextValue(arg ? "true" : "false");
  } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char> ||
                       std::is_same_v<D, unsigned char> || std::is_same_v<D, unsigned short>) {
    if (rule == PutRule::kLog) internal::RaiseUnsupported(internal::TypeName<D>());
    return value::NewTextValue(std::to_string(static_cast<int>(arg)));
  } else {
    static_assert(sizeof(D) == 0, "unsupported argument type for Put");
  }
}

// Reading a number back from a stored value: the integers and floats as a double, the
// summaries as their average; anything else (null included) as 0.
double NumberAsDouble(const value::Value* v);
// As NumberAsDouble, floats truncated toward zero (NaN and out-of-range give INT64_MIN) and
// summaries as LongAvg.
int64_t NumberAsLong(const value::Value* v);

}  // namespace common::pack
