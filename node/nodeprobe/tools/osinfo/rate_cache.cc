/*
 * Stores and hands out samples by key under one mutex, holding it just for the map access.
 */
#include "node/nodeprobe/tools/osinfo/rate_cache.h"

namespace nodeprobe::osinfo {

std::any RateCache::LoadAny(const std::string& key) const {
  std::lock_guard<std::mutex> lock(rate_cache_lock_);
  auto it = cache_map_.find(key);
  return it == cache_map_.end() ? std::any() : it->second;
}

void RateCache::SaveAny(const std::string& key, std::any value) {
  std::any old;
  {
    std::lock_guard<std::mutex> lock(rate_cache_lock_);
    // A new key gets an empty slot here, so old stays empty on the first save.
    std::any& slot = cache_map_[key];
    old.swap(slot);
    slot = std::move(value);
  }
  // The replaced sample is released outside the lock.
}

RateCache& GlobalRateCache() {
  // Never deleted, so it stays usable during static destruction.
  static RateCache* cache = new RateCache();
  return *cache;
}

}  // namespace nodeprobe::osinfo
