/*
 * Opens diagtool's output file, makes it the first destination of the shared line writer, and
 * reports its first write failure. PinOutput also keeps the file in one process-wide record,
 * guarded by a mutex, and ReportOutputFailure asks that record for the error.
 */
#include "tools/debugger/app/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

namespace diagtool::app {

using platform::format::OutputFile;

namespace {

// Only directories made here get 0700: an existing one keeps its mode.
base::Status MakeDirs(const std::string& dir) {
  std::string prefix;
  for (const auto& part : std::filesystem::path(dir)) {
    prefix = (std::filesystem::path(prefix) / part).string();
    // For "/a/b" this tries "/a", then "/a/b". EEXIST also comes back for a plain file, which is
    // why the result is checked with stat below.
    if (prefix == "/" || ::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return base::Error("mkdir " + prefix + ": " + std::strerror(errno));
  }
  // An empty `dir` skips the loop and fails here.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::Error("mkdir " + dir + ": not a directory");
  }
  return base::Ok();
}

}  // namespace

base::Result<std::shared_ptr<OutputFile>> OpenOutput(const std::string& dir,
                                                     const std::string& file) {
  const base::Status made = MakeDirs(dir);
  if (!made.ok()) return made.error();
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error("open " + file + ": " + std::strerror(errno));
  return OutputFile::Own(fd);
}

namespace {

struct PinnedFile {
  std::mutex mu;
  std::shared_ptr<OutputFile> file;  // guarded by mu
  std::string name;                  // guarded by mu
  bool reported = false;             // guarded by mu
};

PinnedFile& Pinned() {
  static PinnedFile pinned;
  return pinned;
}

}  // namespace

void PinOutput(std::shared_ptr<OutputFile> file, std::shared_ptr<OutputFile> out,
               std::string name) {
  {
    PinnedFile& p = Pinned();
    std::lock_guard lock(p.mu);
    // Copied, not moved: the same file is handed to the line writer below, after the lock is
    // released.
    p.file = file;
    p.name = std::move(name);
    // A newly pinned file gets a message of its own.
    p.reported = false;
  }
  platform::format::LineWriter::Std().Pin({std::move(file), std::move(out)});
}

bool ReportOutputFailure() {
  PinnedFile& p = Pinned();
  std::lock_guard lock(p.mu);
  // With nothing pinned there is no failure to report.
  const int error = p.file != nullptr ? p.file->FirstError() : 0;
  if (error == 0) return false;
  if (!p.reported) {
    std::fprintf(stderr, "writing the output file %s failed: %s\n", p.name.c_str(),
                 std::strerror(error));
    p.reported = true;
  }
  return true;
}

}  // namespace diagtool::app
