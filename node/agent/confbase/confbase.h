#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "common/value/map_value.h"
#include "node/agent/counter/namespace_map.h"

namespace agent::confbase {

inline constexpr int32_t kDefaultPort = 6800;

// The counters' lookup type, so a delivered map goes to them as it is. A delivered map is never
// changed afterwards.
using NamespaceMap = counter::NamespaceLookup;
// Runs on the poll task with every delivered map, in registration order; it must not block.
using Observer = std::function<void(std::shared_ptr<const NamespaceMap>)>;

// The request {"cmd":"get","id":"kube_namespace","filetime":file_time}.
std::shared_ptr<common::value::MapValue> MakeRequest(int64_t file_time);

// Namespace to [project code, Hash64Str(key text)] for every entry of "config" whose value is an
// access-key text that names a project: a key that fails to parse, or parses to project code 0
// (an empty or non-text value among them), is left out, so that namespace stays with the own
// project. The key texts themselves are not kept.
std::shared_ptr<const NamespaceMap> BuildNamespaceMap(const common::value::MapValue& config);

// The client of the master agent's configuration service: one poll task that asks for the
// namespace-to-project map over a new connection each cycle and hands every map it gets to the
// observers. A failed cycle keeps the last delivered map in force at the observers. The access
// keys in the replies are secrets: nothing here logs them.
// Thread-safe.
class Poller {
 public:
  struct Options {
    std::chrono::milliseconds success_pause{20000};
    std::chrono::milliseconds failure_pause{5000};
    std::chrono::milliseconds connect_timeout{5000};
    // The bound on reading the whole reply; past it the cycle counts as failed.
    std::chrono::milliseconds reply_limit{30000};
  };

  explicit Poller(Options options);
  // Stops the poll task.
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // The service's address; the next cycle dials it.
  void SetTarget(std::string host, int32_t port);
  void AddObserver(Observer observer);
  // Starts the poll task. REQUIRES: called at most once.
  void Start();

  // One cycle without its pause: dial, request, read and deliver.
  base::Status PollOnce();
  int64_t LastFileTime() const;

 private:
  void Run(std::stop_token stop);
  // Delivers the reply's map when it has one.
  base::Status HandleReply(const common::value::MapValue& reply);

  const Options options_;
  mutable std::mutex mu_;
  std::string host_;                 // guarded by mu_
  int32_t port_ = kDefaultPort;      // guarded by mu_
  std::vector<Observer> observers_;  // guarded by mu_
  int64_t last_file_time_ = 0;       // guarded by mu_; written by the poll task only
  std::condition_variable_any wake_;
  std::jthread task_;
};

// The process's client.
Poller& ProcessPoller();
void SetTarget(std::string host, int32_t port);
void AddObserver(Observer observer);
// Starts the process's poll task; later calls do nothing.
void StartPolling();

}  // namespace agent::confbase
