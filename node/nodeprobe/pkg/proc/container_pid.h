#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.h"

namespace nodeprobe::proc {

// What the runtime said about a container's main process. `forget` is set when the runtime's
// own look-up of the container failed, so that a cached entry of it goes too.
struct PidAnswer {
  base::Result<int64_t> pid;
  bool forget = false;
  bool cache = true;  // false for runtimes whose PIDs are read fresh every time
};

using PidLookup = std::function<PidAnswer(const std::string& id)>;
// The start time of a live process (ProcessStartTime), none when it is gone.
using StartTimeLookup = std::function<std::optional<uint64_t>(int64_t pid)>;

// Host PIDs of containers' main processes, each kept for 60 seconds after its look-up while its
// process lives: with `start_time` given, an entry whose process is gone or whose PID now names
// another process (another start time) is asked for again at once, so a restarted task is
// never read through its old PID. Entries older than 600 seconds are swept at most once per 600
// seconds. The runtime is asked without a lock held, so two callers may ask for the same id at
// once; the later store wins. Thread-safe.
class PidCache {
 public:
  PidCache(PidLookup lookup, std::function<int64_t()> unix_seconds,
           StartTimeLookup start_time = nullptr);

  [[nodiscard]] base::Result<int64_t> Get(const std::string& id);
  void Remove(const std::string& id);

 private:
  struct Entry {
    int64_t pid;
    int64_t looked_up_at;
    std::optional<uint64_t> start;  // of the process when it was looked up
  };
  void Sweep(int64_t now);
  bool StillLives(const Entry& e) const;

  PidLookup lookup_;
  std::function<int64_t()> clock_;
  StartTimeLookup start_time_;
  std::shared_mutex mu_;
  std::map<std::string, Entry> entries_;  // guarded by mu_
  int64_t last_sweep_ = 0;                // guarded by mu_
};

// The PID from the runtime detected at start: Docker's inspect, containerd's task or CRI-O's
// state file (never cached); "any container api not enabled" for any other runtime. Cached
// PIDs are checked against <host prefix>/proc.
[[nodiscard]] base::Result<int64_t> GetContainerPid(const std::string& id);
void RemoveContainerPid(const std::string& id);

// Asks the runtime named `runtime` ("docker", "containerd", "crio").
PidAnswer AskRuntimeForPid(const std::string& runtime, const std::string& id);

}  // namespace nodeprobe::proc
