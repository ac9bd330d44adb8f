/*
 * Finds the children of a process by scanning the numbered directories under proc and comparing
 * the parent id in each status text with the one wanted. FindChildPIDs does the listing and
 * reading, and ParsePPID extracts the id from one text. Nothing is cached, so each call scans
 * again.
 */
#include "node/nodeprobe/tools/osinfo/child_pids.h"

#include <string>

#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "platform/format/format.h"

namespace nodeprobe::osinfo {

using base::Error;
using base::Result;

namespace {
constexpr std::size_t kStatusMax = 64 * 1024;
}  // namespace

Result<int64_t> ParsePPID(std::string_view status) {
  for (std::string_view line : Split(status, '\n')) {
    if (!line.starts_with("PPid:")) continue;
    std::vector<std::string_view> f = Fields(line);
    // A bare "PPid:" line has one field and is passed over, so "PPid:" followed by "PPid: 9" still
    // gives 9. A two-field line with a bad value ends the search with an error instead.
    if (f.size() != 2) continue;
    std::optional<int64_t> v = ParseInt64(f[1]);
    if (!v) {
      return platform::format::Errorf(
          "failed to convert PPID to int: %w",
          Error("strconv.Atoi: parsing \"" + std::string(f[1].substr(0, 64)) +
                "\": invalid syntax"));
    }
    return *v;
  }
  return Error("PPID not found in status content");
}

Result<std::vector<int64_t>> FindChildPIDs(std::string_view host_prefix, int64_t pid) {
  const std::string proc_dir = JoinPath({host_prefix, "proc"});
  Result<std::vector<DirEntry>> entries = ReadDirSorted(proc_dir);
  if (!entries.ok()) {
    return platform::format::Errorf("failed to read %v directory: err=%w", proc_dir,
                                    entries.error());
  }
  std::vector<int64_t> children;
  for (const DirEntry& e : *entries) {
    if (!e.is_dir) continue;
    std::optional<int64_t> child = ParseProcessId(e.name);
    if (!child) continue;
    Result<std::string> status = ReadBounded(JoinPath({proc_dir, e.name, "status"}), kStatusMax);
    // A process can exit between the listing and this read, so a failed read drops that process
    // and not the whole result.
    if (!status.ok()) continue;
    Result<int64_t> parent = ParsePPID(*status);
    if (parent.ok() && *parent == pid) children.push_back(*child);
  }
  return children;
}

}  // namespace nodeprobe::osinfo
