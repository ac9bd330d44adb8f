#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nodeprobe::cgroup {

// What every reader of one request needs: where the host's root file system is mounted
// (`host_path_prefix`, as a rule "/rootfs"), whether debug lines are written, and the cgroup
// mode the caller resolved ("hybrid", "legacy", "unified" or a configured text).
struct ReadContext {
  std::string host_prefix;
  bool debug = false;
  std::string cgroup_version = {};
};

using Fields = std::vector<std::string_view>;
using FieldsCallback = std::function<void(const Fields& fields)>;
using KeyValueCallback = std::function<void(std::string_view key, int64_t value)>;

// The container directory below a controller's root for a runtime's cgroups path: a cgroupfs
// path (without "slice") unchanged, a systemd path "<pod slice>:<prefix>:<id>" as
// kubepods.slice[/kubepods-<qos>.slice]/<pod slice>/<prefix>-<id>.scope, and empty for a systemd
// path of fewer than three pieces.
std::string ParseRealPath(const ReadContext& ctx, std::string_view cgroups_path);
// The fallback directory for runtimes that keep containers below their own service:
// system.slice/<service>.service/<whole cgroups path>.
std::string ParseRealPathEx(std::string_view cgroups_path);

// The file <prefix>/sys/fs/cgroup/<controller>/<ParseRealPath dir>/<file>, or the same below
// ParseRealPathEx's directory when the first does not exist. `controller` is empty for the
// unified hierarchy.
std::string LocateCgroupFile(const ReadContext& ctx, std::string_view controller,
                             std::string_view cgroups_path, std::string_view file);

// The readers below split each line at runs of white space and stop quietly at a line longer
// than 64 KiB or a read error. They fail only when the file cannot be opened, with the system's
// text naming the path.

// Lines of one field give the empty key, lines of two fields a key; other lines are skipped.
// A number that is not a decimal 64-bit integer counts as 0.
[[nodiscard]] base::Status PopulateCgroupKeyValue(const ReadContext& ctx,
                                                          std::string_view controller,
                                                          std::string_view cgroups_path,
                                                          std::string_view file,
                                                          const KeyValueCallback& cb);
// The fields of every non-empty line of the container's file. For the "blkio" controller the
// process-wide blkio lock is held while the file is located, opened and read.
[[nodiscard]] base::Status PopulateCgroupValues(const ReadContext& ctx,
                                                        std::string_view controller,
                                                        std::string_view cgroups_path,
                                                        std::string_view file,
                                                        const FieldsCallback& cb);
// As PopulateCgroupValues for the file of the container's pod: the parent of the container
// directory (ParseRealPath's when the file exists there, else ParseRealPathEx's). No lock.
[[nodiscard]] base::Status PopulatePodCgroupValues(const ReadContext& ctx,
                                                           std::string_view controller,
                                                           std::string_view cgroups_path,
                                                           std::string_view file,
                                                           const FieldsCallback& cb);
// The fields of every non-empty line of <host prefix>/<path>.
[[nodiscard]] base::Status PopulateFileValues(const ReadContext& ctx, std::string_view path,
                                                      const FieldsCallback& cb);
// The fields of every line of `path` (no prefix), empty lines included.
[[nodiscard]] base::Status IterateLineFields(const std::string& path,
                                                     const FieldsCallback& cb);

// Serialises the version 1 blkio reads of the whole process: at most one blkio file is read
// at a time.
std::mutex& BlkioReadMutex();

// Whether stat(2) succeeds on `path`.
bool Exists(const std::string& path);

// A decimal 64-bit integer, or 0 when the text is not one.
int64_t ParseNumber(std::string_view text);

}  // namespace nodeprobe::cgroup
