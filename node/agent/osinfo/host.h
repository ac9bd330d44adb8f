#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/agent/osinfo/rate_cache.h"

namespace agent::osinfo {

// What a file system statistics query gives; all 0 after a failure.
struct StatFs {
  uint64_t bsize = 0;
  uint64_t blocks = 0;
  uint64_t bfree = 0;
  uint64_t bavail = 0;
  uint64_t files = 0;
  uint64_t ffree = 0;
};

// One network interface as the system lists it: its hardware address ("" when it has none) and
// its IPv4 addresses as big-endian numbers.
struct Interface {
  std::string hw_addr;
  std::vector<uint32_t> ipv4;
};

// Everything the host readers take from the machine besides the files under `root`, so that
// tests run them on fixture trees with exact clocks.
struct HostEnv {
  // Every file path is joined to it ("/" in production).
  std::string root = "/";
  std::function<int64_t()> unix_nanos;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The 1, 5 and 15 minute load averages; nullopt when they cannot be read.
  std::function<std::optional<std::array<double, 3>>()> loadavg;
  // nullopt on failure.
  std::function<std::optional<StatFs>(const std::string& path)> statfs;
  // By name; nullopt when the list cannot be read. Called at most once per reading.
  std::function<std::optional<std::map<std::string, Interface>>()> interfaces;
};

// The machine's own clock, sleep, load averages, statfs and interface list, over root "/".
HostEnv SystemHostEnv();

// The machine as the agent sees it: the environment, the rate cache that every rate is computed
// against and the per-core row count of the processor statistics, counted once.
// Thread-safe.
class Host {
 public:
  explicit Host(HostEnv env);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostEnv& env() const { return env_; }
  // `rel` ("proc/stat") under the root.
  std::string Path(std::string_view rel) const;
  RateCache& cache() { return cache_; }

  // The per-core row count, 0 until it has been counted.
  int cpu_core_count() const { return cpu_core_count_.load(); }
  void set_cpu_core_count(int n) { cpu_core_count_.store(n); }

 private:
  const HostEnv env_;
  RateCache cache_;
  std::atomic<int> cpu_core_count_{0};
};

// The process's host over the system environment.
Host& ProcessHost();

}  // namespace agent::osinfo
