#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nodeprobe::osinfo {

// The previous samples that rates are computed against: a map from a text key to the last
// sample stored under it. Values are immutable once stored (shared_ptr<const T>), so a loaded
// sample stays valid while a later call replaces it. Entries never expire.
// A load, a comparison and a save are not one atomic step: two overlapping callers may compare
// against the same sample, and the later save wins.
// Thread-safe.
class RateCache {
 public:
  RateCache() = default;
  RateCache(const RateCache&) = delete;
  RateCache& operator=(const RateCache&) = delete;

  // The sample stored under `key`, or null when there is none or it is of another type.
  template <typename T>
  std::shared_ptr<const T> LoadCache(const std::string& key) const {
    std::any v = LoadAny(key);
    if (auto* p = std::any_cast<std::shared_ptr<const T>>(&v)) return *p;
    return nullptr;
  }

  template <typename T>
  void SaveCache(const std::string& key, std::shared_ptr<const T> value) {
    SaveAny(key, std::any(std::move(value)));
  }

 private:
  std::any LoadAny(const std::string& key) const;
  void SaveAny(const std::string& key, std::any value);

  mutable std::mutex rate_cache_lock_;
  std::map<std::string, std::any> cache_map_;  // guarded by rate_cache_lock_
};

// The process-wide cache shared by the disk rates and the process CPU shares.
RateCache& GlobalRateCache();

}  // namespace nodeprobe::osinfo
