#include "node/agentlib/secure/settings.h"

#include <atomic>
#include <memory>

namespace agentlib::secure {

namespace {

std::atomic<std::shared_ptr<const std::string>>& LicenseText() {
  // Never destroyed: the access-key watch may read it while the process exits.
  static auto* text =
      new std::atomic<std::shared_ptr<const std::string>>(std::make_shared<const std::string>());
  return *text;
}

}  // namespace

void SetLicense(std::string key_text) {
  LicenseText().store(std::make_shared<const std::string>(std::move(key_text)));
}
std::string License() { return *LicenseText().load(); }

}  // namespace agentlib::secure
