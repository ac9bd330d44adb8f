#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/kube/test_pki.h"

namespace tests::support::kube {

// One request as the test server read it.
struct ServerRequest {
  std::string method;
  std::string target;
  std::string path;                                          // decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  std::string Header(std::string_view lower_name) const;
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
};

// The answer side of one connection, handed to the handler. Answer once with Respond, or
// stream with StartStream, Send and Finish (chunked transfer coding).
// Writes require external synchronization.
class ServerConn {
 public:
  virtual ~ServerConn() = default;
  virtual void Respond(unsigned status, std::string_view content_type, std::string_view body) = 0;
  virtual bool StartStream(unsigned status, std::string_view content_type) = 0;
  // False once the peer is gone.
  virtual bool Send(std::string_view chunk) = 0;
  virtual void Finish() = 0;
  // Requested when the server shuts down; a handler that waits must watch it.
  virtual std::stop_token stop_token() const = 0;

  // Answers the request's WebSocket upgrade (101, with `protocol` as the subprotocol unless it
  // is empty); false when the handshake failed. Then send binary messages and close.
  virtual bool AcceptWebSocket(std::string_view protocol) = 0;
  // One binary message; false once the peer is gone.
  virtual bool SendWebSocket(std::string_view message) = 0;
  // Sends the close frame (normal closure) and waits for the peer's.
  virtual void CloseWebSocket() = 0;
};

using ServerHandler = std::function<void(const ServerRequest&, ServerConn&)>;

struct TlsServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;          // 0: a free port
  bool tls = true;            // plain HTTP when false
  KeyPair key_pair;           // the serving certificate
  std::string client_ca_pem;  // non-empty: client certificates signed by it are required
  bool tls12_only = false;
  bool tls13_only = false;
};

// An HTTP/1.1 test server on loopback, one thread per connection and one request per
// connection. The listening socket is open when the constructor returns; the destructor stops
// the handlers (through their stop token and by shutting their sockets) and joins them.
// Thread-safe.
class TlsServer {
 public:
  TlsServer(TlsServerOptions options, ServerHandler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://address:port" (or "http://").
  std::string Url() const;
  // Connections accepted so far (handshakes that failed included).
  int connections() const { return connections_.load(); }

 private:
  struct Impl;
  void AcceptLoop(std::stop_token stop);
  void ServeOne(int fd, std::stop_token stop);

  TlsServerOptions options_;
  ServerHandler handler_;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::set<int> open_fds_;                  // guarded by mu_
  std::vector<std::jthread> conn_threads_;  // guarded by mu_
  std::stop_source stop_;
  std::jthread accept_thread_;
};

}  // namespace tests::support::kube
