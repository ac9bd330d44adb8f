#pragma once

#include <memory>
#include <mutex>
#include <tuple>

#include "node/agent/osinfo/raw_readings.h"

namespace agent::osinfo {

// The previous reading of each measured file: "/proc/stat" (CpuSample), "/proc/vmstat"
// (VmstatRaw), "/proc/net/dev" (NicSample) and "/proc/diskstats" (DiskSample). Each file has
// its own reading type, so a reading can never be taken for another's. A stored reading is
// immutable; Save replaces it whole, and a loaded one stays valid after that.
// Thread-safe.
class RateCache {
 public:
  RateCache() = default;
  RateCache(const RateCache&) = delete;
  RateCache& operator=(const RateCache&) = delete;

  // Null until the first Save of that type.
  template <typename T>
  std::shared_ptr<const T> Load() const {
    std::lock_guard<std::mutex> lock(rate_cache_lock_);
    return std::get<std::shared_ptr<const T>>(slots_);
  }

  template <typename T>
  void Save(std::shared_ptr<const T> reading) {
    std::lock_guard<std::mutex> lock(rate_cache_lock_);
    std::get<std::shared_ptr<const T>>(slots_) = std::move(reading);
  }

 private:
  mutable std::mutex rate_cache_lock_;
  std::tuple<std::shared_ptr<const CpuSample>, std::shared_ptr<const VmstatRaw>,
             std::shared_ptr<const NicSample>, std::shared_ptr<const DiskSample>>
      slots_;  // guarded by rate_cache_lock_
};

}  // namespace agent::osinfo
