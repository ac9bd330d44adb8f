/*
 * Turns code addresses of the running process into function names. The constructor takes the
 * program's load base from the dynamic loader, then reads the functions of /proc/self/exe into a
 * vector sorted by start address, with the string table beside it. Lookups subtract the base,
 * search that vector and combine the result with what dladdr knows about other objects. The tables
 * are filled during construction and just read afterwards, which lets lookups run concurrently
 * without a lock.
 */
#include "node/nodeprobe/handler/symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace nodeprobe::handler {

namespace {

// Reads exactly n bytes at off; false past the end of the file.
bool ReadAt(int fd, uint64_t file_size, uint64_t off, uint64_t n, void* out) {
  // Compares without adding off and n, whose sum could wrap: in a file of 100 bytes, off 90 and n
  // 20 fail because 20 exceeds the 10 bytes left.
  if (off > file_size || n > file_size - off) return false;
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
    if (got <= 0) return false;
    p += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

// The main program is reported first and a non-zero return ends the walk, so data receives its
// base: 0 for a fixed-address build, the load offset for a position-independent one.
int FirstObject(dl_phdr_info* info, size_t, void* data) {
  *static_cast<uintptr_t*>(data) = info->dlpi_addr;
  return 1;
}

}  // namespace

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string text(out);
  // __cxa_demangle allocates its result with malloc, so it is released with free.
  std::free(out);
  return text;
}

Symbolizer::Symbolizer() {
  dl_iterate_phdr(FirstObject, &load_base_);
  Load();
}

// Reports no error: a failed check leaves symbols_ empty.
void Symbolizer::Load() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  Elf64_Ehdr eh{};
  // The entry size has to match because the section table is read in one piece as an array of
  // Elf64_Shdr.
  const bool header_ok = ::fstat(fd, &st) == 0 && ReadAt(fd, st.st_size, 0, sizeof(eh), &eh) &&
                         std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
                         eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr);
  std::vector<Elf64_Shdr> sections(header_ok ? eh.e_shnum : 0);
  if (!header_ok ||
      !ReadAt(fd, st.st_size, eh.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data())) {
    ::close(fd);
    return;
  }
  auto table = std::find_if(sections.begin(), sections.end(),
                            [](const auto& s) { return s.sh_type == SHT_SYMTAB; });
  // Stripping removes the full symbol table but leaves the dynamic one, which lists fewer
  // functions.
  if (table == sections.end()) {
    table = std::find_if(sections.begin(), sections.end(),
                         [](const auto& s) { return s.sh_type == SHT_DYNSYM; });
  }
  if (table == sections.end() || table->sh_link >= sections.size()) {
    ::close(fd);
    return;
  }
  // The sh_link of a symbol table is the index of its string table.
  const Elf64_Shdr& strtab = sections[table->sh_link];
  std::vector<Elf64_Sym> syms(table->sh_size / sizeof(Elf64_Sym));
  names_.resize(strtab.sh_size);
  if (ReadAt(fd, st.st_size, table->sh_offset, syms.size() * sizeof(Elf64_Sym), syms.data()) &&
      ReadAt(fd, st.st_size, strtab.sh_offset, names_.size(), names_.data())) {
    for (const auto& s : syms) {
      // Value 0 marks functions that are imported rather than defined here. The name test keeps
      // each stored offset inside names_.
      if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_name >= names_.size())
        continue;
      symbols_.push_back(
          {static_cast<uintptr_t>(s.st_value), static_cast<uintptr_t>(s.st_size), s.st_name});
    }
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  }
  if (symbols_.empty()) names_.clear();
  ::close(fd);
}

const Symbolizer::Symbol* Symbolizer::At(uintptr_t addr) const {
  // Symbol values are relative to the base: with base 0x5000, address 0x6010 becomes 0x1010, which
  // is offset 0x10 in a function that starts at 0x1000.
  const uintptr_t rel = addr - load_base_;
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), rel,
                             [](uintptr_t a, const Symbol& s) { return a < s.start; });
  // upper_bound finds the first function that starts after rel, so the candidate is the one before
  // it; at begin() there is none.
  if (it == symbols_.begin()) return nullptr;
  --it;
  // Rejects addresses in the gap behind a function. A symbol of size 0 counts as one byte long and
  // matches just its start.
  if (rel - it->start >= std::max<uintptr_t>(it->size, 1)) return nullptr;
  return &*it;
}

bool Symbolizer::Find(uintptr_t addr, std::string& out) const {
  const Symbol* s = At(addr);
  if (s == nullptr) return false;
  out = fmt::format("{}+{:#x}", Demangle(names_.c_str() + s->name), addr - load_base_ - s->start);
  return true;
}

// The loader names the program's own object with the first entry's base, like dl_iterate_phdr.
bool Symbolizer::InProgram(const void* object_base, const char* object_name) const {
  return reinterpret_cast<uintptr_t>(object_base) == load_base_ ||
         (load_base_ == 0 && object_name != nullptr && object_name[0] == '\0');
}

std::string Symbolizer::Describe(const void* addr) const {
  const auto a = reinterpret_cast<uintptr_t>(addr);
  Dl_info info{};
  const bool known = dladdr(addr, &info) != 0;
  // An address the loader cannot place is tried as the program's own.
  const bool in_program = !known || InProgram(info.dli_fbase, info.dli_fname);
  std::string out;
  if (in_program && Find(a, out)) return out;
  if (known && info.dli_sname != nullptr) {
    return fmt::format("{}+{:#x}", Demangle(info.dli_sname),
                       a - reinterpret_cast<uintptr_t>(info.dli_saddr));
  }
  // Second try, for an address that was not recognized as the program's and has no loader symbol.
  if (Find(a, out)) return out;
  if (known && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    return fmt::format("{}+{:#x}", info.dli_fname, a - reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  return "?";
}

std::string Symbolizer::FunctionName(const void* addr) const {
  const auto a = reinterpret_cast<uintptr_t>(addr);
  Dl_info info{};
  const bool known = dladdr(addr, &info) != 0;
  // Follows the order of Describe: own table, loader, own table again, but without falling back on
  // the module name.
  const Symbol* s = !known || InProgram(info.dli_fbase, info.dli_fname) ? At(a) : nullptr;
  if (s != nullptr) return Demangle(names_.c_str() + s->name);
  if (known && info.dli_sname != nullptr) return Demangle(info.dli_sname);
  s = At(a);
  return s != nullptr ? Demangle(names_.c_str() + s->name) : std::string();
}

const Symbolizer& ProcessSymbolizer() {
  static const Symbolizer symbolizer;
  return symbolizer;
}

}  // namespace nodeprobe::handler
