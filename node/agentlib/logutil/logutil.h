#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/printf.h>

#include "common/util/result.h"

namespace agentlib::logutil {

// One operand of a plain print: its text and whether it is a text (texts get no blank between
// them and their neighbours, as in a plain print of mixed values).
struct Operand {
  std::string text;
  bool is_text;
};

inline Operand ToOperand(std::string_view s) { return {std::string(s), true}; }
inline Operand ToOperand(const std::string& s) { return {s, true}; }
inline Operand ToOperand(const char* s) { return {s == nullptr ? "" : s, true}; }
inline Operand ToOperand(bool b) { return {b ? "true" : "false", false}; }
inline Operand ToOperand(const common::util::Error& e) { return {e.Text(), false}; }
template <std::integral T>
  requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
Operand ToOperand(T v) {
  return {std::to_string(v), false};
}
inline Operand ToOperand(char c) { return {std::to_string(static_cast<int>(c)), false}; }

// Joins operands: a blank goes between two neighbours only when neither is a text.
template <typename... Args>
std::string Sprint(const Args&... args) {
  std::string out;
  bool prev_text = true;
  bool first = true;
  auto add = [&](Operand op) {
    if (!first && !prev_text && !op.is_text) out.push_back(' ');
    out += op.text;
    prev_text = op.is_text;
    first = false;
  };
  (add(ToOperand(args)), ...);
  return out;
}

// Writes "[" code "] " and the operands as one plain log line.
void PrintLine(std::string_view code, std::string_view text);
// As PrintLine, with the bracketed line in red when colours are on.
void ErrorLine(std::string_view code, std::string_view text);

template <typename... Args>
void Println(std::string_view code, const Args&... args) {
  PrintLine(code, Sprint(args...));
}

// The format takes printf-style directives.
template <typename... Args>
void Printf(std::string_view code, std::string_view format, const Args&... args) {
  PrintLine(code, fmt::sprintf(format, args...));
}

template <typename... Args>
void Errorln(std::string_view code, const Args&... args) {
  ErrorLine(code, Sprint(args...));
}

}  // namespace agentlib::logutil
