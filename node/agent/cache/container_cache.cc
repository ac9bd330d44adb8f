/*
 * Keeps the latest map per container id under one mutex and ages entries by the time they were
 * last seen. Put and Retain refresh that time and lead to the same drop pass, which needs the
 * mutex held.
 */
#include "node/agent/cache/container_cache.h"

namespace agent::cache {

std::shared_ptr<const common::value::MapValue> ContainerCache::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.map;
}

void ContainerCache::Put(const std::string& id,
                         std::shared_ptr<const common::value::MapValue> map) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  entries_[id] = Entry{std::move(map), now};
  // The entry just stored carries the time now, so this pass cannot drop it.
  if (now - last_drop_ > std::chrono::minutes(1)) DropUnseen(now);
}

void ContainerCache::DropUnseen(std::chrono::steady_clock::time_point now) {
  last_drop_ = now;
  // An entry aged exactly kUnseenLimit stays; only an older one goes.
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.seen > kUnseenLimit; });
}

void ContainerCache::Retain(const std::vector<std::string>& seen_ids) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  for (const std::string& id : seen_ids) {
    const auto it = entries_.find(id);
    // An id without an entry is skipped, so listing it creates nothing.
    if (it != entries_.end()) it->second.seen = now;
  }
  DropUnseen(now);
}

size_t ContainerCache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

ContainerCache& perfCache() {
  // Never deleted, so the reference stays valid for threads still running at exit.
  static auto* cache = new ContainerCache();
  return *cache;
}

ContainerCache& microCache() {
  static auto* cache = new ContainerCache();
  return *cache;
}

}  // namespace agent::cache
