#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace nodeprobe::util {

#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// For compilers whose library lacks std::source_location (clang 14 with libstdc++ 12, the fuzz
// build): the same interface from the builtins, with the unqualified function name.
// Immutable once made.
// Const methods may be called concurrently; anything else needs external synchronization.
class CallSite {
 public:
  constexpr CallSite() = default;
  static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                    const char* function = __builtin_FUNCTION()) {
    CallSite site;
    site.file_ = file;
    site.line_ = line;
    site.function_ = function;
    return site;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr const char* function_name() const { return function_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

}  // namespace nodeprobe::util
