/*
 * Gives tests a directory of their own and small helpers to write and read files. The constructor
 * makes the directory, Write puts files below it, and the destructor deletes the tree.
 */
#include "tests/support/tempdir/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tests::support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `tmpl` holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  // An absolute `relative` would replace path_ in this join and lead outside the directory.
  const std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.good()) throw std::runtime_error("write failed: " + p.string());
  return p.string();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tests::support
