#pragma once

#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // A POST of a JSON body below the version prefix; any status is returned as is.
  base::Result<Response> Post(std::string_view path, std::string body) const;

  // An exec instance running `cmd` in the container with standard output attached (no input,
  // no standard error, no terminal); its id.
  base::Result<std::string> ExecCreate(std::string_view container_id,
                                       const std::vector<std::string>& cmd) const;
  struct ExecState {
    bool running = false;
    int64_t exit_code = 0;
  };
  base::Result<ExecState> ExecInspect(std::string_view exec_id) const;
  // Starts the exec instance over a connection that the daemon hands over to its output.
  base::Result<std::unique_ptr<class AttachedStream>> ExecStartAttached(std::string_view exec_id,
                                                                        bool tty) const;

 private:
  base::Result<Response> Call(boost::beast::http::verb method, std::string_view path,
                              std::string body) const;
  base::Result<std::string> GetBody(std::string_view id, std::string_view what) const;
  ClientOptions options_;
};

// The raw output of a started exec instance, as the daemon streams it after handing the
// connection over. Owns the connection.
// Writes require external synchronization.
class AttachedStream {
 public:
  AttachedStream(int fd, std::string early) : fd_(fd), early_(std::move(early)) {}
  ~AttachedStream();
  AttachedStream(const AttachedStream&) = delete;
  AttachedStream& operator=(const AttachedStream&) = delete;

  // Appends what arrives within `wait` to `out`; false once the daemon closed the stream.
  base::Result<bool> Read(std::string& out, std::chrono::milliseconds wait);

 private:
  int fd_;
  std::string early_;  // bytes that came with the answer head
};

// "Error response from daemon: <message>" of a failure answer's JSON body.
base::Error DaemonError(const Response& r);


}  // namespace platform::docker
