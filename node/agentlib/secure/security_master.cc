#include "node/agentlib/secure/security_master.h"

#include <utility>

#include "node/agentlib/license/license.h"
#include "node/agentlib/logutil/logutil.h"
#include "node/agentlib/secure/settings.h"

namespace agentlib::secure {

SecurityMaster::SecurityMaster(Options options) : options_(std::move(options)) {
  watch_ = std::jthread([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      CheckLicense();
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, stop, options_.watch_period, [] { return false; });
    }
  });
}

SecurityMaster::~SecurityMaster() {
  watch_.request_stop();
  if (watch_.joinable()) watch_.join();
}

int64_t SecurityMaster::PCODE() const {
  auto key = key_.load();
  return key ? key->pcode : 0;
}

std::shared_ptr<const crypto::Cypher> SecurityMaster::Cypher() const {
  auto key = key_.load();
  return key ? key->cypher : nullptr;
}

void SecurityMaster::WaitForInit(std::chrono::milliseconds poll) const {
  while (Cypher() == nullptr) std::this_thread::sleep_for(poll);
}

void SecurityMaster::CheckLicense() {
  // Read and install under one lock: a pass holding older text must not install it over a
  // newer key that another pass installed meanwhile.
  std::lock_guard<std::mutex> lock(watch_mu_);
  std::string text = options_.license ? options_.license() : std::string();
  if (text.empty() || text == last_license_) return;
  last_license_ = text;
  auto parsed = license::Parse(text);
  auto key = std::make_shared<Key>();
  if (parsed.ok()) {
    key->pcode = parsed->pcode;
    key->cypher = crypto::Cypher::NewCypher(
        std::span(reinterpret_cast<const uint8_t*>(parsed->key.data()), parsed->key.size()), 0);
  } else {
    // A key that does not parse counts as an empty one; its text is a secret and is not shown.
    logutil::Errorln("SECURE", "access key not readable: ", parsed.error().Message());
    key->cypher = crypto::Cypher::NewCypher({}, 0);
  }
  key_.store(std::move(key));
}

SecurityMaster& GetSecurityMaster() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* master = new SecurityMaster(SecurityMaster::Options{.license = License});
  return *master;
}

}  // namespace agentlib::secure
