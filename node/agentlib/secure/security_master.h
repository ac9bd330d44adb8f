#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "node/agentlib/crypto/cypher.h"

namespace agentlib::secure {

// The holder of the master key: the project code and the master cipher made from the project
// access key, and the agent's public address as the collector saw it. A watch task looks at the
// access key text every period (beginning at once) and remakes the holder's key whenever that
// text is non-empty and changed. The project code and cipher are published together: a reader
// sees none or both of one key.
// Thread-safe.
class SecurityMaster {
 public:
  struct Options {
    // The access key text to watch; the process's holder watches secure::License.
    std::function<std::string()> license;
    std::chrono::milliseconds watch_period{3000};
  };

  // Starts the watch task; the destructor stops it.
  explicit SecurityMaster(Options options);
  ~SecurityMaster();
  SecurityMaster(const SecurityMaster&) = delete;
  SecurityMaster& operator=(const SecurityMaster&) = delete;

  // 0 until an access key has been parsed.
  int64_t PCODE() const;
  // The object id of data frames: this agent never sets one.
  int32_t OID() const { return 0; }
  // Null until an access key has been parsed.
  std::shared_ptr<const crypto::Cypher> Cypher() const;
  int32_t PUBLIC_IP() const { return public_ip_.load(); }
  void SetPublicIp(int32_t ip) { public_ip_.store(ip); }

  // Returns once the master cipher exists, looking every `poll`; for ever while no access key
  // comes.
  void WaitForInit(std::chrono::milliseconds poll = std::chrono::seconds(1)) const;

  // One pass of the watch.
  void CheckLicense();

 private:
  struct Key {
    int64_t pcode = 0;
    std::shared_ptr<const crypto::Cypher> cypher;
  };

  const Options options_;
  std::atomic<std::shared_ptr<const Key>> key_;
  std::atomic<int32_t> public_ip_{0};
  std::mutex watch_mu_;
  std::string last_license_;  // guarded by watch_mu_
  std::jthread watch_;
};

// The process's holder, watching secure::License; the first call creates it and starts its
// watch. It lives until the process ends.
SecurityMaster& GetSecurityMaster();

}  // namespace agentlib::secure
