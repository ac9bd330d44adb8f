#pragma once

#include <mutex>
#include <set>
#include <string>

namespace nodeprobe::pods {

// The container ids for which the agent command has run, whatever its outcome.
// Thread-safe.
class ProcessedContainers {
 public:
  bool Contains(const std::string& id) const;
  void Insert(const std::string& id);
  void Erase(const std::string& id);
  // Drops every id that is not in `live`.
  void RetainOnly(const std::set<std::string>& live);
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> ids_;  // guarded by mu_
};

}  // namespace nodeprobe::pods
