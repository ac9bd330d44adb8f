#include "node/agentlib/secure/settings.h"

#include <atomic>
#include <memory>

namespace agentlib::secure {

namespace {

std::atomic<int32_t> cypher_level{0};

std::atomic<std::shared_ptr<const std::string>>& LicenseText() {
  static std::atomic<std::shared_ptr<const std::string>> text{
      std::make_shared<const std::string>()};
  return text;
}

}  // namespace

void SetCypherLevel(int32_t level) { cypher_level.store(level); }
int32_t CypherLevel() { return cypher_level.load(); }

void SetLicense(std::string key_text) {
  LicenseText().store(std::make_shared<const std::string>(std::move(key_text)));
}
std::string License() { return *LicenseText().load(); }

}  // namespace agentlib::secure
