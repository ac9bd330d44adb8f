#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/tools/osinfo/bounded_statfs.h"
#include "node/nodeprobe/tools/osinfo/host_log.h"
#include "node/nodeprobe/tools/osinfo/node_disk_perf.h"

namespace nodeprobe::osinfo {

struct DiskUsageOptions {
  std::string host_prefix;  // mount table and statfs paths are under it
  bool collect_nfs = true;  // off: mounts whose type contains "nfs" are left out
  bool use_cached_mounts = false;
  bool debug = false;
  std::chrono::milliseconds statfs_limit{5000};  // per mount
};

// One mount-table line split at runs of white space.
using MountLine = std::vector<std::string>;
using MountLines = std::vector<MountLine>;

// The mount-table lines kept for use_cached_mount_info_enabled: the first read made with the key
// on fills it, and it is never refreshed.
// Thread-safe.
class MountLineCache {
 public:
  // Null until filled.
  std::shared_ptr<const MountLines> Lines() const { return lines_.load(); }
  // Keeps `lines` unless the cache was filled meanwhile.
  void Fill(std::shared_ptr<const MountLines> lines);

 private:
  std::atomic<std::shared_ptr<const MountLines>> lines_;
};

// The lines of <prefix>/<path> with at least one field, or the cached ones when `use_cache` is on
// and the cache is filled; with `use_cache` on a file read fills the cache. Fails when the file
// cannot be opened.
[[nodiscard]] base::Result<std::shared_ptr<const MountLines>> PopulateFileValues(
    std::string_view prefix, std::string_view path, bool use_cache, MountLineCache& cache,
    HostLog& log);

// The record of a mount-table line whose file-system type is fields[type_at] and source the
// field after it, with the space and inode figures of `st`.
NodeDiskPerf DiskRecord(const MountLine& fields, size_t type_at, const FsStats& st);

// The mounted disks of <host_prefix>/proc/1/mountinfo, without I/O rates: a mount stacked on its
// parent's mount point is reported once, NFS mounts only with collect_nfs, and a mount whose
// statfs fails, reports no blocks or does not answer within statfs_limit is left out (the last
// logged). Fails when the mount table cannot be read.
// Thread-safe when `log` is.
[[nodiscard]] base::Result<std::vector<NodeDiskPerf>> ReadMountedDisks(
    const DiskUsageOptions& options, MountLineCache& cache, const BoundedStatfs& statfs,
    HostLog& log);

// Replaces non-finite percentages, queue lengths and rates by 0, logging each under "SF32" or
// "SF64" when `debug` is on.
void SanitizeNodeDiskPerf(NodeDiskPerf& d, bool debug, HostLog& log);

}  // namespace nodeprobe::osinfo
