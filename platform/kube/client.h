#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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

// What to ask of a container's log. Unset numbers are not sent.
struct PodLogOptions {
  std::optional<int64_t> tail_lines;
  std::optional<int64_t> limit_bytes;
  std::optional<int64_t> since_seconds;
  std::string since_time;  // RFC 3339; sent when not empty (instead of since_seconds)
  bool timestamps = false;
  bool previous = false;              // the log of the container's previous instance
  size_t max_body_bytes = 64u << 20;  // GetPodLog fails on a longer answer
  size_t max_line_bytes = 64u << 10;  // StreamPodLog cuts longer lines there
  // StreamPodLog ends after this long (zero: only by the stop token or the server).
  std::chrono::milliseconds time_limit{0};
};

// How a followed log stream ended without a transport error.
enum class LogStreamEnd {
  kClosed,     // the server ended the stream
  kStopped,    // the handler or the stop token ended it
  kTimeLimit,  // PodLogOptions::time_limit passed
};

// Whether GetPodLog failed because the log exceeded PodLogOptions::max_body_bytes.
bool IsPodLogTooLarge(const base::Error& error);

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
  base::Result<List<Node>> ListNodes(const std::string& label_selector = "",
                                     const std::string& field_selector = "") const;

  // The log of one container (the pod's only one when `container` is empty), whole. Fails when
  // the answer exceeds options.max_body_bytes.
  base::Result<std::string> GetPodLog(const std::string& ns, const std::string& pod,
                                      const std::string& container,
                                      const PodLogOptions& options = {}) const;
  // Follows the log, handing each line without its line end to `on_line` (false ends the
  // stream); a line longer than options.max_line_bytes is cut there and its rest dropped. A
  // final line without a line end is handed over when the server ends the stream, and dropped
  // when the stream breaks (a follower resuming with since_time reads it again whole).
  base::Result<LogStreamEnd> StreamPodLog(const std::string& ns, const std::string& pod,
                                          const std::string& container,
                                          const PodLogOptions& options,
                                          const std::function<bool(std::string_view)>& on_line,
                                          std::stop_token stop = {}) const;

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
  // Streams the GET of `path`, collecting a failure answer's body for its error.
  base::Result<unsigned> StreamPath(const std::string& path, std::chrono::milliseconds idle,
                                    const std::function<bool(std::string_view)>& on_data,
                                    std::stop_token stop, std::string& error_body) const;

  Config config_;
  ClientOptions options_;
  std::unique_ptr<httpclient::Client> http_;
  mutable std::mutex token_mu_;
  mutable std::string token_;                                    // guarded by token_mu_
  mutable std::chrono::steady_clock::time_point token_read_at_;  // guarded by token_mu_
};

}  // namespace platform::kube
