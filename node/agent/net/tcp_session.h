#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/agent/io/conn.h"
#include "node/agentlib/logutil/repeat_folder.h"

namespace agent::net {

// The agent's one connection to the collector. Open dials the next host of the configured list
// (round robin, the first attempt taking the second host) and logs every connect, failure and
// close with the tag "TCP"; the reconnect task renews the connection while none is held or the
// held one has been closed, never dialling sooner than a period after the previous dial, and
// folds repeats of its lines. Senders and the receiver take the connection with Conn() and keep
// it alive while they use it.
// Thread-safe.
class TcpSession {
 public:
  struct Options {
    std::chrono::milliseconds dial_timeout{5000};
    // The reconnect task's first sleep and its period, which is also the least time between two
    // dials.
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds period{5000};
  };

  // Runs on the task that opened `conn`, before any other task can take it.
  using OpenEventHandler = std::function<void(io::Conn& conn)>;

  explicit TcpSession(Options options);
  // Stops the reconnect task and closes the connection.
  ~TcpSession();
  TcpSession(const TcpSession&) = delete;
  TcpSession& operator=(const TcpSession&) = delete;

  // The collector hosts and port (QuorixHost, QuorixPort); they take effect at the next dial.
  void SetDestination(std::vector<std::string> hosts, int32_t port);
  // REQUIRES: called before the first Open.
  void AddOpenEventHandler(OpenEventHandler handler);
  // Runs on the task that opened `conn`, right after Conn() started to give it to other tasks.
  // REQUIRES: called before the first Open.
  void AddPublishedEventHandler(OpenEventHandler handler);

  // True when a connection is held afterwards. With no host configured nothing is dialled.
  bool Open();
  // Closes and forgets the held connection; with `expected`, only when that is the one held, so
  // that a sender whose write failed never closes a newer connection. Idempotent.
  void Close(const io::Conn* expected = nullptr);
  // The held connection, or null.
  std::shared_ptr<io::Conn> Conn() const { return tcp_.load(); }

  // REQUIRES: called at most once.
  void StartReconnectTask();

 private:
  struct Destination {
    std::vector<std::string> hosts;
    int32_t port = 0;
  };

  using Clock = std::chrono::steady_clock;

  void Reconnect(std::stop_token stop);
  // Open for the reconnect task, which must survive a failing open-event handler.
  bool OpenCaught();
  // Open and Close, their lines folded when `fold` is set.
  bool Dial(bool fold);
  void CloseHeld(const io::Conn* expected, bool fold);
  void Log(bool fold, std::string line);
  // What is left of the period since the last dial.
  std::chrono::milliseconds UntilNextDial() const;

  const Options options_;
  std::atomic<std::shared_ptr<io::Conn>> tcp_;
  std::atomic<std::shared_ptr<const Destination>> dest_;
  std::mutex open_mu_;      // serialises Open
  size_t quorix_dest_ = 0;  // index of the host of the last attempt; guarded by open_mu_
  std::vector<OpenEventHandler> open_event_handlers_;
  std::vector<OpenEventHandler> published_event_handlers_;
  std::mutex tcp_mu_;      // serialises changes of tcp_
  std::string host_;       // host of the last attempt; guarded by tcp_mu_
  int32_t port_ = 0;       // guarded by tcp_mu_
  std::atomic<Clock::time_point> last_dial_{Clock::time_point()};
  agentlib::logutil::RepeatFolder folder_;
  std::jthread reconnect_;
};

// The process's connection, created on first use without dialling (the session's start makes the
// first dial and starts the reconnect task); it lives until the process ends.
TcpSession& ProcessTcpSession();

}  // namespace agent::net
