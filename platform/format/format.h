#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/result.h"

namespace platform::format {

// A type whose default text form is its String() result, like a Go Stringer.
template <typename T>
concept Stringer = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

// A type whose default text form is its ToString() result (the library's values and maps).
template <typename T>
concept ToStringer = !Stringer<T> && requires(const T& t) {
  { t.ToString() } -> std::convertible_to<std::string>;
};

// One operand of the formatters, in one of the forms Go's fmt knows: nil, bool, signed or
// unsigned integer, 32- or 64-bit float, text, error, list, or a value printed by its String().
// It copies what it needs, so it may outlive its source.
// Const methods may be called concurrently; anything else needs external synchronization.
class Arg {
 public:
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kText, kError, kList, kStringer };

  Arg() : kind_(Kind::kNil), type_("<nil>") {}
  Arg(std::nullptr_t) : Arg() {}  // NOLINT: operands convert implicitly
  Arg(bool b) : kind_(Kind::kBool), type_("bool"), bool_(b) {}  // NOLINT
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T v) : type_(IntTypeName<T>()) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      int_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUint;
      uint_ = static_cast<uint64_t>(v);
    }
  }
  Arg(char c) : kind_(Kind::kText), type_("string"), text_(1, c) {}  // NOLINT
  Arg(float v) : kind_(Kind::kFloat), type_("float32"), float_(v), f32_(true) {}  // NOLINT
  Arg(double v) : kind_(Kind::kFloat), type_("float64"), float_(v) {}  // NOLINT
  Arg(const char* s)  // NOLINT
      : kind_(s == nullptr ? Kind::kNil : Kind::kText),
        type_(s == nullptr ? "<nil>" : "string"),
        text_(s == nullptr ? "" : s) {}
  Arg(std::string_view s) : kind_(Kind::kText), type_("string"), text_(s) {}  // NOLINT
  Arg(const std::string& s) : kind_(Kind::kText), type_("string"), text_(s) {}  // NOLINT
  Arg(const base::Error& e)  // NOLINT
      : kind_(Kind::kError), type_("*errors.errorString"), text_(e.Text()) {}
  template <typename T>
  Arg(const std::vector<T>& list) : kind_(Kind::kList) {  // NOLINT
    list_.reserve(list.size());
    for (const auto& item : list) list_.emplace_back(item);
    type_ = "[]" + TypeNameOf<T>();
  }
  template <typename T>
  Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg()) {}  // NOLINT
  // The pointee, or nil for a null pointer.
  template <typename T>
  Arg(const std::shared_ptr<T>& p) : Arg(p ? Arg(*p) : Arg()) {}  // NOLINT
  template <Stringer T>
  Arg(const T& v) : kind_(Kind::kStringer), type_(ClassTypeName<T>()), text_(v.String()) {}  // NOLINT
  template <ToStringer T>
  Arg(const T& v) : kind_(Kind::kStringer), type_(ClassTypeName<T>()), text_(v.ToString()) {}  // NOLINT

  Kind kind() const { return kind_; }
  // True only for operands that were texts; Sprint puts no blank next to them.
  bool IsText() const { return kind_ == Kind::kText; }
  // The operand's type in Go's spelling ("int64", "float64", "string", "[]string", "<nil>").
  const std::string& TypeName() const { return type_; }
  bool Is32Bit() const { return f32_; }

  // Meaningful when the accessor matches kind().
  bool AsBool() const { return bool_; }
  int64_t AsInt() const { return int_; }
  uint64_t AsUint() const { return uint_; }
  double AsFloat() const { return float_; }
  // Text, error text or String() result.
  const std::string& AsText() const { return text_; }
  const std::vector<Arg>& AsList() const { return list_; }

 private:
  template <typename T>
  static std::string IntTypeName() {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (std::same_as<T, int>) return "int";
      if constexpr (sizeof(T) == 1) return "int8";
      if constexpr (sizeof(T) == 2) return "int16";
      if constexpr (sizeof(T) == 4) return "int32";
      return "int64";
    } else {
      if constexpr (std::same_as<T, unsigned>) return "uint";
      if constexpr (sizeof(T) == 1) return "uint8";
      if constexpr (sizeof(T) == 2) return "uint16";
      if constexpr (sizeof(T) == 4) return "uint32";
      return "uint64";
    }
  }
  template <typename T>
  static std::string TypeNameOf() {
    if constexpr (std::same_as<T, bool>) {
      return "bool";
    } else if constexpr (std::same_as<T, char> || std::convertible_to<T, std::string_view>) {
      return "string";
    } else if constexpr (std::integral<T>) {
      return IntTypeName<T>();
    } else if constexpr (std::same_as<T, float>) {
      return "float32";
    } else if constexpr (std::same_as<T, double>) {
      return "float64";
    } else if constexpr (std::same_as<T, base::Error>) {
      return "error";
    } else {
      return ClassTypeName<T>();
    }
  }
  template <typename T>
  static std::string ClassTypeName() {
    return Demangle(typeid(T).name());
  }
  static std::string Demangle(const char* name);

  Kind kind_;
  std::string type_;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  bool f32_ = false;
  std::string text_;
  std::vector<Arg> list_;
};

// The operands in their default text form, joined with one blank between two neighbours only
// when neither is a text (Go's fmt.Sprint).
std::string SprintArgs(std::span<const Arg> args);
// The operands in their default text form joined by single blanks, without a final newline
// (Go's fmt.Sprintln less its newline).
std::string SprintlnArgs(std::span<const Arg> args);
// The format with its verbs filled from the operands (Go's fmt.Sprintf). Verbs: %v %s %d %f %t
// %x %X %T %w %%, with the flags "-+ 0", a width and a precision ("%02d", "%.2f", "%-8s"). %w
// writes an error like %v. A verb that does not fit its operand writes "%!d(string=x)", a
// missing operand "%!d(MISSING)", operands left over "%!(EXTRA type=value, ...)". Never fails.
std::string SprintfArgs(std::string_view format, std::span<const Arg> args);

template <typename... A>
std::string Sprint(const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const Arg args[] = {Arg(a)...};
    return SprintArgs(args);
  }
}

template <typename... A>
std::string Sprintln(const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const Arg args[] = {Arg(a)...};
    return SprintlnArgs(args);
  }
}

template <typename... A>
std::string Sprintf(std::string_view format, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(format, {});
  } else {
    const Arg args[] = {Arg(a)...};
    return SprintfArgs(format, args);
  }
}

// An Error whose Text() is what Sprintf writes for the format (Go's fmt.Errorf). When the format
// ends in ": %w", the error operand of that verb becomes the cause and Message() is the text
// before ": "; otherwise the whole text is the message and no cause is kept.
base::Error ErrorfArgs(std::string_view format, std::span<const Arg> args,
                               const base::Error* cause);

template <typename... A>
base::Error Errorf(std::string_view format, const A&... a) {
  const base::Error* cause = nullptr;
  if constexpr (sizeof...(A) > 0) {
    using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
    if constexpr (std::is_same_v<std::decay_t<Last>, base::Error>) {
      cause = &std::get<sizeof...(A) - 1>(std::forward_as_tuple(a...));
    }
    const Arg args[] = {Arg(a)...};
    return ErrorfArgs(format, args, cause);
  } else {
    return ErrorfArgs(format, {}, cause);
  }
}

// Go's shortest text of a float at its own width ("%v"): "1.5", "1e+06", "1.234567e+06", "1e-05",
// "0.0001", "NaN", "+Inf".
std::string FormatFloatShortest(double v, bool is_32bit);

}  // namespace platform::format
