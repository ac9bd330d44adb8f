#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/httpclient/client.h"
#include "platform/kube/config.h"
#include "platform/kube/objects.h"

namespace platform::kube {

struct ClientOptions {
  std::chrono::milliseconds time_limit{30000};  // per request (the head of a watch)
  size_t max_body_bytes = 64u << 20;
  size_t max_event_bytes = 16u << 20;  // one watch event line
};

// One watch event: "ADDED", "MODIFIED", "DELETED", "BOOKMARK" or "ERROR" and its object.
struct WatchEvent {
  std::string type;
  nlohmann::json object;
};

// How a watch ended without a transport error.
enum class WatchEnd {
  kClosed,   // the server ended the stream (its timeout)
  kGone,     // the resource version is too old: list again
  kStopped,  // the handler or the stop token ended it
};

// A client of one Kubernetes API server over HTTPS, authenticated by a bearer token (re-read
// from its file at most once a minute) or a client certificate. Failures of the API carry the
// message of the Status object it answered with.
// Thread-safe.
class Client {
 public:
  // Fails when a CA or key file named by the configuration cannot be loaded.
  static base::Result<std::unique_ptr<Client>> Create(const Config& config,
                                                              ClientOptions options = {});

  const Config& config() const { return config_; }

  // A GET of the absolute path (with its query); any status is returned as is.
  base::Result<httpclient::Response> GetRaw(std::string_view path) const;
  // A GET whose answer must be 2xx JSON.
  base::Result<nlohmann::json> GetJson(std::string_view path) const;

  base::Result<Secret> GetSecret(const std::string& ns, const std::string& name) const;
  // Pods of a namespace (all namespaces when empty) matching the selectors (either may be empty).
  base::Result<List<Pod>> ListPods(const std::string& ns, const std::string& label_selector,
                                           const std::string& field_selector = "") const;
  base::Result<List<Endpoints>> ListEndpoints(const std::string& ns) const;

  // Watches the collection at `path` (such as "/api/v1/endpoints") from `resource_version`,
  // handing each event to `on_event` (false ends the watch). The server ends the watch after
  // `timeout`; silence beyond it is a failure.
  base::Result<WatchEnd> Watch(const std::string& path, const std::string& resource_version,
                                       std::chrono::seconds timeout,
                                       const std::function<bool(WatchEvent&)>& on_event,
                                       std::stop_token stop = {}) const;

 private:
  Client(Config config, ClientOptions options, std::unique_ptr<httpclient::Client> http);
  httpclient::Headers AuthHeaders() const;

  Config config_;
  ClientOptions options_;
  std::unique_ptr<httpclient::Client> http_;
  mutable std::mutex token_mu_;
  mutable std::string token_;                                    // guarded by token_mu_
  mutable std::chrono::steady_clock::time_point token_read_at_;  // guarded by token_mu_
};

}  // namespace platform::kube
