#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nodeprobe::handler {

// Names code addresses of this process: functions of the program itself from the symbol table
// of /proc/self/exe (so static builds and unexported functions are named too), functions of
// shared libraries through the dynamic loader. Names are demangled.
// Const methods may be called concurrently; anything else needs external synchronization.
class Symbolizer {
 public:
  // Loads the program's symbol table; without one only the loader's names are known.
  Symbolizer();

  // "ns::Fn(int)+0x1c", else "module+0x1234", else "?".
  std::string Describe(const void* addr) const;
  // The demangled name of the function that holds addr, without an offset; empty when unknown.
  std::string FunctionName(const void* addr) const;
  // The functions known from the program's symbol table (0 when it has none).
  size_t SymbolCount() const { return symbols_.size(); }

 private:
  struct Symbol {
    uintptr_t start;
    uintptr_t size;
    uint32_t name;
  };

  void Load();
  bool Find(uintptr_t addr, std::string& out) const;
  // The program's function that holds the address, or null.
  const Symbol* At(uintptr_t addr) const;
  // Whether the object the loader names for an address is the program itself.
  bool InProgram(const void* object_base, const char* object_name) const;

  uintptr_t load_base_ = 0;
  std::vector<Symbol> symbols_;  // sorted by start
  std::string names_;
};

// One symbolizer for the whole process, loaded at the first call. Thread-safe.
const Symbolizer& ProcessSymbolizer();

// Demangles an Itanium C++ name; other names come back unchanged.
std::string Demangle(const char* name);

}  // namespace nodeprobe::handler
