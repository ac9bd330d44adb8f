#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"

namespace nodeprobe::containerd {

// Where a container's statistics are read: its spec's cgroups path, fixed while the container
// lives, and its task's PID, for the network counters, with that process's start time.
struct StatsTarget {
  std::string cgroups_path;
  int64_t pid = 0;
  std::optional<uint64_t> pid_start;
};

// Asks the runtime for a container's target; its error is the answer's.
using TargetLookup = std::function<base::Result<StatsTarget>(const std::string& id)>;
// The start time of a live process, none when it is gone.
using StartTimeOf = std::function<std::optional<uint64_t>(int64_t pid)>;
// The statistics JSON of a container read from the files that `ref` names.
using StatsReader = std::function<base::Result<std::string>(const cgroup::ContainerRef& ref)>;

// Per container id, the target that the last successful read went through, so that a request
// reads files only. An entry serves while the process it names is the one cached (same PID and
// start time, checked after the read): a task that ended, restarted or whose container was
// deleted (and perhaps created again under the same id, in another cgroup) fails the check, and
// so does a read that fails through the entry; either drops the entry and asks the runtime again,
// once, within the same request. Entries unused for `idle_limit` seconds go at the next sweep
// (one per `idle_limit` at most), so the cache does not grow with containers that came and went.
// Thread-safe.
class StatsTargets {
 public:
  StatsTargets(TargetLookup lookup, StartTimeOf start_of, std::function<int64_t()> unix_seconds,
               int64_t idle_limit);

  // The statistics of the container `ref.id`; the cgroups path and PID of `ref` are filled here
  // before each read. Fails with the runtime's error, or with the read's through a fresh target.
  [[nodiscard]] base::Result<std::string> Read(cgroup::ContainerRef ref, const StatsReader& read);

  size_t size();

 private:
  struct Entry {
    StatsTarget target;
    int64_t used_at;
  };
  std::optional<StatsTarget> Find(const std::string& id, int64_t now);
  void Store(const std::string& id, StatsTarget target, int64_t now);
  void Drop(const std::string& id);
  void SweepLocked(int64_t now);  // REQUIRES: mu_ is held

  TargetLookup lookup_;
  StartTimeOf start_of_;
  std::function<int64_t()> clock_;
  const int64_t idle_limit_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  int64_t last_sweep_ = 0;                           // guarded by mu_
};

}  // namespace nodeprobe::containerd
