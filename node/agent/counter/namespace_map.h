#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace agent::counter {

// Namespace name to [project code, key hash]; entries of another length are not a project.
using NamespaceLookup = std::unordered_map<std::string, std::vector<int64_t>>;

// The own project: the configuration's PCODE and LicenseHash64, read when asked.
struct OwnProject {
  int64_t pcode = 0;
  int64_t key_hash = 0;
};

// The namespace-to-project lookup of the configuration-service client. The map is replaced as
// a whole and read through the reference taken at the start of each lookup, so a swap never
// changes a lookup under way.
// Thread-safe.
class NamespaceMap {
 public:
  explicit NamespaceMap(std::function<OwnProject()> own) : own_(std::move(own)) {}

  // Makes `lookup` the current map; null forgets the map.
  void OnNamespaceProjectChange(std::shared_ptr<const NamespaceLookup> lookup);
  // The mapped project when the current map holds exactly two numbers for the namespace, else
  // the own project.
  OwnProject Resolve(std::string_view ns) const;
  OwnProject Own() const { return own_(); }

 private:
  const std::function<OwnProject()> own_;
  std::atomic<std::shared_ptr<const NamespaceLookup>> lookup_;
};

}  // namespace agent::counter
