/*
 * Keeps one set of container ids behind one mutex. Every method holds the lock for its whole body,
 * so a single call is atomic but a pair is not: after Contains returns false, another thread may
 * insert the id first.
 */
#include "node/nodeprobe/scraper/pods/processed_containers.h"

namespace nodeprobe::pods {

bool ProcessedContainers::Contains(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ids_.contains(id);
}

void ProcessedContainers::Insert(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  ids_.insert(id);
}

void ProcessedContainers::Erase(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  ids_.erase(id);
}

void ProcessedContainers::RetainOnly(const std::set<std::string>& live) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(ids_, [&](const std::string& id) { return !live.contains(id); });
}

size_t ProcessedContainers::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ids_.size();
}

}  // namespace nodeprobe::pods
