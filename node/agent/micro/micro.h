#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/result.h"
#include "common/value/map_value.h"
#include "node/agent/io/conn.h"

namespace agent::micro {

inline constexpr int kListenPort = 6600;
// The largest request body the server reads; a registration is a few hundred bytes, and each
// stored request is held until its container goes.
inline constexpr int64_t kMaxRequestBytes = 1 << 20;

// Registrations for containers that discovery has not reported yet (an agent that registers in
// its container's first seconds, or while the Kubernetes API fails) are held until it does:
// at most this many ids, the oldest dropped first, each for at most this long.
inline constexpr size_t kHeldRegistrations = 32;
inline constexpr std::chrono::minutes kHeldRegistrationAge{10};

// What the server reads and writes of the container caches.
struct Caches {
  // Keeps the latest registration request of a container, replacing an earlier one.
  std::function<void(const std::string& container_id,
                     std::shared_ptr<const common::value::MapValue> request)>
      store_request;
  // The data map of the container's latest pack, or null.
  std::function<std::shared_ptr<const common::value::MapValue>(const std::string& container_id)>
      figures;
};

// Decodes a request body; a body that is not a map, or a map without "cmd", is an error.
base::Result<std::shared_ptr<common::value::MapValue>> ParseRequest(std::string_view body);

// The reply to a registration: the node agent's address and, when `figures` is not null, the
// container's cached figures and the processor count.
std::shared_ptr<common::value::MapValue> MakeReply(int port, const common::value::MapValue* figures,
                                                   int processors);

// The local registration server for application agents of the pod: it listens on loopback only
// (the pod shares one network namespace, and the reply names 127.0.0.1), serves each connection
// on a task of its own, and answers "regist" requests. A request is stored only for a container
// that discovery has reported in the last ten minutes, so peers cannot grow the cache with
// made-up ids; a request for a container not reported yet is held (kHeldRegistrations,
// kHeldRegistrationAge) and stored when discovery reports it. Whatever a peer sends ends at
// most its own connection.
// Thread-safe.
class Server {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    int port = kListenPort;  // 0: any free port
    int64_t max_body = kMaxRequestBytes;
  };

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Server(Options options, Caches caches, Clock clock = std::chrono::steady_clock::now);
  // Stops accepting, closes every connection and waits for their tasks.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and starts the accepting task. REQUIRES: called at most once.
  base::Status Start();
  int port() const { return port_; }
  size_t OpenConnections() const;

  // A container observer of discovery: marks the id known and stores its held registration.
  void OnContainerDetected(const std::string& container_id, const std::string& ns,
                           const std::string& pod, const std::string& container);

 private:
  struct Handler {
    std::shared_ptr<io::Conn> conn;
    std::thread task;
    std::atomic<bool> done{false};
  };

  void AcceptLoop(std::stop_token stop);
  void Spawn(int fd);
  // Joins handlers whose connection has ended.
  void Reap();
  void Serve(io::Conn& conn);
  base::Error ServeConnForever(io::Conn& conn);
  base::Status HandleResponse(std::shared_ptr<const common::value::MapValue> request,
                              io::Conn& conn);
  // Stores the request when its container is known, else holds it. Calls store_request under
  // known_mu_.
  void StoreOrHold(const std::string& container_id,
                   std::shared_ptr<const common::value::MapValue> request);

  struct Held {
    std::string container_id;
    std::shared_ptr<const common::value::MapValue> request;
    std::chrono::steady_clock::time_point at;
  };

  const Options options_;
  const Caches caches_;
  const int processors_;
  const Clock clock_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::list<Handler> handlers_;  // guarded by mu_
  std::mutex known_mu_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point>
      known_;                                           // guarded by known_mu_
  std::chrono::steady_clock::time_point last_prune_{};  // guarded by known_mu_
  std::list<Held> held_;                                // guarded by known_mu_; oldest first
  std::jthread acceptor_;
};

// Starts the process's server on port 6600, bound to the process's container caches; a failure
// to listen is logged and the agent runs on without it.
void StartMicroManager();
// Discovery's container observer for the process's server.
void OnContainerDetected(const std::string& container_id, const std::string& ns,
                         const std::string& pod, const std::string& container);

}  // namespace agent::micro
