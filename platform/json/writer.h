#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/json/timestamp.h"

namespace platform::json {

// How an array with no elements is written: nodeprobe's answers write `null`, planeprobe's `[]`.
enum class EmptyList { kNull, kBrackets };

// A compact JSON text builder that reproduces the answers byte for byte: members in the order
// they are written, no whitespace and no final line end, `<` `>` `&` U+2028 U+2029 escaped,
// invalid UTF-8 written as \ufffd, floats in their shortest text at their own width, times in
// RFC 3339. Commas are placed by the writer; the caller only has to nest Begin/End correctly.
// A non-finite float cannot be encoded: the writer then remembers the failure and Take()
// returns it ("json: unsupported value: NaN").
// Writes require external synchronization.
class Writer {
 public:
  explicit Writer(EmptyList empty_list = EmptyList::kNull) : empty_list_(empty_list) {}

  Writer& BeginObject();
  Writer& EndObject();
  // The next value written is this member's value.
  Writer& Key(std::string_view key);

  Writer& BeginArray();
  // This array only: overrides the writer's EmptyList choice.
  Writer& BeginArray(EmptyList empty_list);
  // An array that received no element is written as the chosen empty form.
  Writer& EndArray();

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Bool(bool v);
  Writer& Null();
  // A 32-bit float field: the shortest text that reads back to the same float.
  Writer& Float32(float v);
  // A 64-bit float field: the shortest text that reads back to the same double.
  Writer& Float64(double v);
  Writer& Time(const Timestamp& t);
  // Appends a value that is already valid JSON text, unchanged.
  Writer& Raw(std::string_view json);

  // Member shorthands: Key(key) followed by the value.
  Writer& Member(std::string_view key, std::string_view v) { return Key(key).String(v); }
  Writer& Member(std::string_view key, const char* v) { return Key(key).String(v); }
  Writer& Member(std::string_view key, int64_t v) { return Key(key).Int(v); }
  Writer& Member(std::string_view key, uint64_t v) { return Key(key).Uint(v); }
  Writer& Member(std::string_view key, int32_t v) { return Key(key).Int(v); }
  Writer& Member(std::string_view key, uint32_t v) { return Key(key).Uint(v); }
  Writer& Member(std::string_view key, bool v) { return Key(key).Bool(v); }
  Writer& Member(std::string_view key, float v) { return Key(key).Float32(v); }
  Writer& Member(std::string_view key, double v) { return Key(key).Float64(v); }
  Writer& Member(std::string_view key, const Timestamp& v) { return Key(key).Time(v); }

  // The text so far; it is complete JSON once every Begin has its End.
  const std::string& str() const { return out_; }
  bool ok() const { return error_.empty(); }

  // Returns the text, or the first encoding failure. The writer is empty afterwards.
  [[nodiscard]] base::Result<std::string> Take();

 private:
  // A float field of that text; a value that is not finite is written null and kept as the error.
  Writer& Float(const std::string& text, bool finite);
  struct Level {
    bool array;
    bool empty;
    EmptyList empty_list;
    size_t open_at;
  };

  void BeforeValue();

  EmptyList empty_list_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::string error_;
};

// Appends s as a JSON string literal, quotes included, escaped as the Writer does.
void AppendQuoted(std::string& out, std::string_view s);

// The shortest decimal text of v at 32-bit width: fixed notation for 1e-6 <= |v| < 1e21,
// otherwise exponent form with at least one exponent digit ("1e-7", "1e+21"). Non-finite
// values give "NaN", "+Inf" or "-Inf", which are not JSON; the Writer refuses them.
std::string FormatFloat32(float v);
// The same at 64-bit width.
std::string FormatFloat64(double v);

}  // namespace platform::json
