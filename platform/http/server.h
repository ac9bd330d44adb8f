#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/http/router.h"

namespace platform::http {

// A lane of its own for the requests that `match` selects (tried in order, on the I/O thread,
// so it must be cheap), so that slow ones cannot hold the shared workers nor delay the others.
// Up to `threads` of them run at once, each on a thread of its own (started when every thread
// of the lane is busy, ended after `ServerOptions::idle_thread_time` without work); `max_waiting`
// more may wait, and beyond that they are answered 503 at once.
// Read-only once the server is made; `match` is called from several I/O threads at once.
struct Lane {
  std::function<bool(const Request&)> match;
  unsigned threads = 1;
  size_t max_waiting = 4;
  // Served on the I/O thread as soon as read, with no queue and no thread hop (`threads` and
  // `max_waiting` do not apply): only for handlers that never block, call no peer and do no I/O.
  bool on_io_thread = false;
};

struct ServerOptions {
  // Empty: every interface (IPv6 and IPv4). Otherwise a numeric address such as "127.0.0.1".
  std::string address;
  // Decimal port text; "0" picks a free port (see Server::port()).
  std::string port = "0";
  // A request's header must have arrived this long after the server starts waiting for it
  // (also while a kept-alive connection is idle); the body has as long again.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(30);
  // A client that does not take the answer within this time is dropped.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // The raw bytes of a request's header (request line included) and its number of fields;
  // beyond either the request is answered 431 and the connection closed.
  size_t header_limit = 64 * 1024;
  size_t field_limit = 100;
  size_t body_limit = 1024 * 1024;
  // Connections are spread over this many I/O threads, each with an event loop of its own.
  unsigned io_threads = 1;
  // Handlers run on up to this many shared threads, never on the I/O threads (but see
  // Lane::on_io_thread).
  unsigned worker_threads = 8;
  // Requests waiting for a worker beyond this are answered 503 at once.
  size_t max_queued = 1024;
  // A worker thread (shared or of a lane) with nothing to do for this long ends; another is
  // started when one is needed.
  std::chrono::milliseconds idle_thread_time = std::chrono::seconds(30);
  // Requests that take a lane of their own, so that slow ones cannot hold the shared workers.
  std::vector<Lane> lanes;
};

// An asynchronous HTTP/1.1 server: connections are served by a few I/O threads (an idle or slow
// connection holds no thread), each complete request is handed to the handler on a bounded
// worker pool (or a lane's), and its answer is written back asynchronously. Bytes that cannot
// begin a request line are answered 400 at once. Keep-alive, HEAD and the limits
// of ServerOptions are handled here; a handler that throws ends only its connection.
// Thread-safe.
class Server {
 public:
  Server(ServerOptions options, Handler handler);
  // Stops and waits for running handlers. REQUIRES: Serve() is not running (it has returned, or
  // was never called).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Fails with the system's text, as in
  // "listen tcp :6801: bind: address already in use" or "listen tcp: address tcp/x: unknown port".
  [[nodiscard]] base::Status Listen();
  // REQUIRES: Listen() succeeded. The bound port (the chosen one when the option was "0").
  uint16_t port() const;
  // Serves on the calling thread (plus the other I/O threads) until Stop(), then returns Ok;
  // returns the failure when the listening socket fails. Calls Listen() first if needed.
  [[nodiscard]] base::Status Serve();
  // Ends Serve(). Safe from any thread, also from a handler, and before Serve() has started.
  // The listener and the open connections are closed when the server is destroyed.
  void Stop();

  // Named in server.cc only.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Listen() then Serve() on a new server for the router.
[[nodiscard]] base::Status ListenAndServe(ServerOptions options, const Router& router);

}  // namespace platform::http
