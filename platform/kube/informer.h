#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/kube/client.h"

namespace platform::kube {

struct InformerHandlers {
  std::function<void(const nlohmann::json& object)> on_add;
  std::function<void(const nlohmann::json& old_object, const nlohmann::json& object)> on_update;
  std::function<void(const nlohmann::json& object)> on_delete;
};

struct InformerOptions {
  std::chrono::seconds watch_timeout{300};      // asked of the server per watch request
  int64_t page_size = 0;                        // list in pages of this many ("limit"); 0: whole
  bool tombstones = false;                      // deletions found by a re-list come as tombstones
  // After a failed list or watch; doubled after each further failure in a row, up to
  // max_retry_delay, and back to retry_delay after a success.
  std::chrono::milliseconds retry_delay{1000};
  std::chrono::milliseconds max_retry_delay{30000};
  std::function<void(const base::Error&)> on_error;  // every list and watch failure
  std::function<void()> on_recovered;                // the first success after failures
};

// What on_delete gets for an object that went away while no watch was open (found missing by a
// re-list): {"kind": "DeletedFinalStateUnknown", "key": "<ns>/<name>", "obj": <last known object>}.
nlohmann::json MakeTombstone(const std::string& key, const nlohmann::json& object);
// The object a tombstone holds, or null when `object` is no tombstone.
const nlohmann::json* TombstoneObject(const nlohmann::json& object);

// Mirrors one collection of the API ("/api/v1/endpoints", "/api/v1/namespaces/x/pods?...")
// by a list and then watches from the list's resource version, on its own thread. When the
// version has expired (410 Gone) it lists again and reconciles: objects missing from the new
// list are reported deleted, new ones added, changed ones updated, so the handlers always see
// the collection as it is. Failures are reported to on_error and retried with a growing delay.
// The handlers run on the informer's thread, one at a time. The destructor stops and joins.
// Thread-safe.
class Informer {
 public:
  // `client` must outlive the informer.
  Informer(const Client& client, std::string path, InformerHandlers handlers,
           InformerOptions options = {});
  ~Informer();
  Informer(const Informer&) = delete;
  Informer& operator=(const Informer&) = delete;

  // Starts the thread; call once.
  void Start();
  // Waits until the first complete list has been handed to the handlers; false on time-out.
  bool WaitForSync(std::chrono::milliseconds limit) const;
  bool HasSynced() const { return synced_.load(); }
  // A copy of the objects as the handlers last saw them.
  std::vector<nlohmann::json> List() const;

 private:
  void Run(std::stop_token stop);
  // Lists and reconciles; returns the list's resource version, or the failure.
  base::Result<std::string> Relist();
  // All pages of the list, keyed by namespace/name; sets `version` from the last page.
  base::Status ListAll(std::map<std::string, nlohmann::json>& out, std::string& version) const;
  // Handles one watch event; updates `resource_version`.
  void Apply(WatchEvent& event, std::string& resource_version);
  void Pause(std::stop_token stop, std::chrono::milliseconds delay) const;
  // Reports the failure and waits out the back-off.
  void Fail(std::stop_token stop, const base::Error& error);
  void Succeeded();

  const Client& client_;
  std::string path_;
  InformerHandlers handlers_;
  InformerOptions options_;
  mutable std::mutex store_mu_;
  // namespace/name -> object; written by the informer thread under store_mu_
  std::map<std::string, nlohmann::json> store_;
  std::atomic<bool> synced_{false};
  std::chrono::milliseconds backoff_{0};  // informer thread only
  bool failing_ = false;                  // informer thread only
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace platform::kube
