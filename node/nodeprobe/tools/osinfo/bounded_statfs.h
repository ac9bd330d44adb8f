#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace nodeprobe::osinfo {

// The figures of statfs(2) that the disks answer uses.
struct FsStats {
  int64_t bsize = 0;
  uint64_t blocks = 0;
  uint64_t bfree = 0;
  uint64_t bavail = 0;
  uint64_t files = 0;
  uint64_t ffree = 0;
};

using StatfsCall = std::function<base::Result<FsStats>(const std::string& path)>;

// statfs(2) of a path; the error names the call and the path.
[[nodiscard]] base::Result<FsStats> Statfs(const std::string& path);

// The outcome for one path: the figures, the call's error, or no answer in time.
struct StatfsOutcome {
  enum class Kind { kOk, kFailed, kTimedOut };
  Kind kind = Kind::kTimedOut;
  FsStats stats;
  base::Error error;
};

// Runs statfs calls on a helper thread so that a hung file system (a lost network mount) holds
// the caller at most `limit` per path. A call that does not return in time is left running; the
// same path is then answered as timed out at once until that call has returned, so one hung mount
// costs at most one waiting thread.
// Thread-safe.
class BoundedStatfs {
 public:
  explicit BoundedStatfs(StatfsCall call = Statfs);

  // One outcome per path, in order.
  std::vector<StatfsOutcome> Run(const std::vector<std::string>& paths,
                                 std::chrono::milliseconds limit) const;

  // The call and the stuck paths, shared with the helper threads, which may outlive the runner.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace nodeprobe::osinfo
