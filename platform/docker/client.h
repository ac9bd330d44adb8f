#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::docker {

struct ClientOptions {
  std::string socket_path = "/var/run/docker.sock";
  std::string api_version = "1.40";  // sent as the path prefix "/v1.40"; never negotiated
  std::chrono::milliseconds time_limit{10000};  // connect, request and the whole answer
  size_t max_body_bytes = 64u << 20;
};

struct Response {
  unsigned status = 0;
  std::string body;
};

// A client of the Docker Engine API over its Unix socket, one connection per request. Answers
// other than 2xx become the error "Error response from daemon: <message>" of the daemon's
// JSON body.
// Const methods may be called concurrently; anything else needs external synchronization.
class Client {
 public:
  explicit Client(ClientOptions options = {}) : options_(std::move(options)) {}

  const ClientOptions& options() const { return options_; }

  // A GET of `path` below the version prefix (such as "/containers/json"); any status is
  // returned as is.
  base::Result<Response> Get(std::string_view path) const;
  // The daemon's inspect object of a container, as its JSON text.
  base::Result<std::string> ContainerInspect(std::string_view id) const;
  // One statistics sample of a container (streaming off), as the daemon's JSON text.
  base::Result<std::string> ContainerStats(std::string_view id) const;

 private:
  base::Result<std::string> GetBody(std::string_view id, std::string_view what) const;
  ClientOptions options_;
};

// Percent-encodes a path segment or query value.
std::string EscapeSegment(std::string_view text);

}  // namespace platform::docker
