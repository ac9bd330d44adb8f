#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "common/pack/pack.h"
#include "node/agent/logsink/batcher.h"
#include "node/agent/logsink/log_line.h"
#include "platform/kube/client.h"

namespace agent::logsink {

// A follow stream of one container's log, with a time stamp before every line.
struct FollowRequest {
  std::string ns;
  std::string pod;
  std::string container;
  // The RFC 3339 time to resume from; empty: from one second back.
  std::string since_time;
};
// Takes one line without its line end; false ends the stream.
using LineHandler = std::function<bool(std::string_view line)>;
// Reads the stream until it ends (ok), fails (the error), the handler refuses a line or the stop
// token is set.
using FollowLog =
    std::function<base::Status(const FollowRequest&, const LineHandler&, std::stop_token)>;

// Follows one container's log through the client, with time stamps, from since_time (or one
// second back). The stream's end is success; a stream that breaks is the error.
base::Status FollowPodLog(const platform::kube::Client& client, const FollowRequest& req,
                          const LineHandler& on_line, std::stop_token stop);

// The log sink: while logsink is enabled, every container that discovery reports has one reader
// that follows its log and turns each non-empty line into a LogSinkPack for the batcher. The
// starter (every 10 s) starts readers, starts a reader again from the time of its last line
// after its stream ended or failed, and stops the reader of a container that discovery no
// longer reports. A stream that fails before it gives a line is tried again after 10 s, then
// after twice the previous wait, up to 5 minutes, until a stream opens. A failure is logged
// when it begins or its error changes; repeats are counted and the count logged with the next
// change. Containers unseen for ten minutes are forgotten.
// Thread-safe.
class LogSink {
 public:
  struct Options {
    std::chrono::milliseconds starter_period{10000};
    // A container unreported for this long has its reader stopped and not started again.
    std::chrono::milliseconds stale_after{30000};
    // The wait after the first failure to open a stream, doubled after each further one.
    std::chrono::milliseconds retry_first{10000};
    std::chrono::milliseconds retry_max{300000};
    Batcher::Options batcher = {};
  };
  struct Deps {
    FollowLog follow;
    std::function<bool()> enabled;
    std::function<int64_t()> now_ms;  // the agent clock
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
    std::function<bool(const common::pack::Pack&)> send;
  };

  LogSink(Options options, Deps deps);
  // Stops the starter, the batcher and every reader.
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  void SetIdentity(Identity who);
  Identity GetIdentity() const;

  // Starts the starter and the batcher. REQUIRES: called at most once.
  void StartPolling();
  // Discovery's container observer: a new id is added, a known one marked seen. Never blocks.
  void OnContainerDetected(const std::string& container_id, const std::string& ns,
                           const std::string& pod, const std::string& container);
  // One pass of the starter.
  void StartPass();
  // Containers whose reader is running.
  size_t Followed() const;
  SendBuffer& buffer() { return buffer_; }

 private:
  struct Entry {
    ContainerRef ref;
    std::chrono::steady_clock::time_point seen;  // guarded by LogSink::mu_
    std::atomic<bool> running{false};
    // Touched by the entry's reader while it runs, by the starter otherwise.
    bool fresh = true;  // the next start begins a new stream, not a resumed one
    Cursor cursor;
    int64_t line_no = 0;
    std::chrono::steady_clock::time_point started;   // of the latest reader
    std::chrono::steady_clock::time_point retry_at;  // no start before
    bool opened = false;                             // the latest reader's stream gave a line
    int failures = 0;                                // in a row, since a stream last opened
    int folded = 0;       // failures not logged since the last logged one
    std::string failure;  // the last failure's error text
    std::jthread reader;  // started and joined by the starter (or the destructor)
  };

  void Start(Entry& e, std::chrono::steady_clock::time_point now);
  void Poll(Entry& e, std::stop_token stop);
  bool OnLine(Entry& e, std::string_view raw, const std::stop_token& stop);
  // The reader's stream gave a line or ended well: the failures, if any, are over.
  void Opened(Entry& e);
  void Failed(Entry& e, const FollowRequest& req, const std::string& error);
  std::chrono::milliseconds RetryDelay(int failures) const;
  // Drops the entries unseen for the cache limit and returns them. REQUIRES: mu_ is held.
  std::vector<std::shared_ptr<Entry>> TakeForgotten(std::chrono::steady_clock::time_point now);

  const Options options_;
  const Deps deps_;
  SendBuffer buffer_;
  Batcher batcher_;
  std::atomic<std::shared_ptr<const Identity>> identity_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Entry>> containers_;                  // guarded by mu_
  std::unordered_map<std::string, std::shared_ptr<Entry>> lookup_;  // guarded by mu_
  std::mutex pass_mu_;                                              // one starter pass at a time
  std::condition_variable_any wake_;
  std::jthread batcher_task_;
  std::jthread starter_task_;
};

// The process's log sink, following through the Kubernetes client and sending on the session.
void StartPolling();
void OnContainerDetected(const std::string& container_id, const std::string& ns,
                         const std::string& pod, const std::string& container);
void SetIdentity(Identity who);

}  // namespace agent::logsink
