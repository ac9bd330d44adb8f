#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value/map_value.h"

namespace agent::cache {

// How long an id that discovery no longer lists stays in a cache.
inline constexpr std::chrono::minutes kUnseenLimit{10};

// A map from container id to the latest MapValue stored for it (a container pack's data map,
// or an application agent's registration request). A stored map is never changed afterwards,
// so readers use it without this cache's lock. Every put and every discovery pass that lists
// an id marks it seen; ids not seen for kUnseenLimit are dropped (by Retain, and by Put at
// most once a minute, so puts alone cannot grow the agent without bound).
// Thread-safe.
class ContainerCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ContainerCache(Clock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}
  ContainerCache(const ContainerCache&) = delete;
  ContainerCache& operator=(const ContainerCache&) = delete;

  // The map stored under the id, or null.
  std::shared_ptr<const common::value::MapValue> Get(const std::string& id) const;
  void Put(const std::string& id, std::shared_ptr<const common::value::MapValue> map);

  // Marks the ids that one discovery pass listed as seen now, then drops the ids not seen for
  // kUnseenLimit.
  void Retain(const std::vector<std::string>& seen_ids);
  size_t Size() const;

 private:
  struct Entry {
    std::shared_ptr<const common::value::MapValue> map;
    std::chrono::steady_clock::time_point seen;
  };

  // REQUIRES: mu_ is held.
  void DropUnseen(std::chrono::steady_clock::time_point now);

  const Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  std::chrono::steady_clock::time_point last_drop_{};  // guarded by mu_
};

// The data map of each container's latest container pack; read by the registration server.
ContainerCache& perfCache();
// Each container's latest registration request from an application agent of that container.
ContainerCache& microCache();

}  // namespace agent::cache
