#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Header-only helpers for fuzz targets that lay their input out as a file tree (fuzz targets link
// only the library they exercise).
namespace tests::support {

// A fresh directory "<prefix>-XXXXXX", memory-backed when /dev/shm exists: the tree is rewritten
// for every input. Aborts when none can be made.
inline std::string MakeScratchDir(const char* prefix) {
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  std::string pattern = base / (std::string(prefix) + "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The text up to the next NUL byte (all of it when there is none), taken off the front of `data`.
inline std::string_view TakePart(std::string_view& data) {
  const size_t cut = data.find('\0');
  const std::string_view part = data.substr(0, cut);
  data = cut == std::string_view::npos ? std::string_view() : data.substr(cut + 1);
  return part;
}

// Writes `content` to `path`, creating the directories above it.
inline void WriteFile(const std::string& path, std::string_view content) {
  const std::filesystem::path p = path;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(content.data(), content.size());
}

}  // namespace tests::support
