/*
 * Polls the configuration service for access keys per namespace and turns them into the lookup map
 * handed to the observers. Run repeats PollOnce, which dials, sends the last file time, reads one
 * frame and passes it to HandleReply; the result decides how long the pause is. The mutex covers
 * the target, the observer list and the file time, but is not held during network calls or while
 * observers run.
 */
#include "node/agent/confbase/confbase.h"

#include <exception>
#include <utility>

#include "common/util/hash.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "node/agent/io/conn.h"
#include "node/agent/io/map_frame.h"
#include "node/agent/session/plain_log.h"
#include "node/agentlib/license/license.h"

namespace agent::confbase {

using base::Error;
using base::Status;
using common::value::MapValue;
using session::LogLine;

std::shared_ptr<MapValue> MakeRequest(int64_t file_time) {
  auto m = common::value::NewMapValue();
  m->PutString("cmd", "get");
  m->PutString("id", "kube_namespace");
  m->PutLong("filetime", file_time);
  return m;
}

std::shared_ptr<const NamespaceMap> BuildNamespaceMap(const MapValue& config) {
  auto out = std::make_shared<NamespaceMap>();
  for (const std::string& ns : config.KeyArray()) {
    std::string key = config.GetString(ns);
    // The hash below is taken over the key text as received, not over its parsed form.
    auto license = agentlib::license::Parse(key);
    if (!license.ok() || license->pcode == 0) continue;
    (*out)[ns] = {license->pcode, common::util::hash::Hash64Str(key)};
  }
  return out;
}

Poller::Poller(Options options) : options_(options) {}

// An idle poll task wakes at once, but a cycle under way is not interrupted, as the stop is only
// looked at between cycles. The join happens when task_ is destroyed; being the last member, it
// goes first, while the state the task uses still exists.
Poller::~Poller() {
  if (task_.joinable()) {
    task_.request_stop();
    wake_.notify_all();
  }
}

void Poller::SetTarget(std::string host, int32_t port) {
  std::lock_guard lock(mu_);
  host_ = std::move(host);
  port_ = port;
}

void Poller::AddObserver(Observer observer) {
  std::lock_guard lock(mu_);
  observers_.push_back(std::move(observer));
}

int64_t Poller::LastFileTime() const {
  std::lock_guard lock(mu_);
  return last_file_time_;
}

void Poller::Start() {
  task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

Status Poller::HandleReply(const MapValue& reply) {
  // A reply lacking one of these counts as success, so the longer pause follows and the file time
  // stays.
  if (!reply.GetBool("ok") || !reply.ContainsKey("config") || !reply.ContainsKey("filetime")) {
    return base::Ok();
  }
  auto config = common::value::As<MapValue>(reply.Get("config"));
  if (config == nullptr) return Error("config is not a map value");
  auto map = BuildNamespaceMap(*config);
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mu_);
    // Observers run on a copy, so one that calls back into the poller does not deadlock on mu_.
    observers = observers_;
  }
  for (const Observer& o : observers) o(map);
  std::lock_guard lock(mu_);
  // Moves only after every observer has returned. If one throws, the next request still carries
  // the old time.
  last_file_time_ = reply.GetLong("filetime");
  return base::Ok();
}

Status Poller::PollOnce() {
  std::string host;
  int32_t port;
  int64_t file_time;
  {
    std::lock_guard lock(mu_);
    host = host_;
    port = port_;
    file_time = last_file_time_;
  }
  auto conn = io::Conn::Dial(host, port, options_.connect_timeout);
  if (!conn.ok()) return conn.error();
  io::Conn& c = **conn;
  LogLine("connect confbase step -1 conn: ", c.LocalAddr() + "->" + c.RemoteAddr());
  Status sent = io::WriteMapFrame(c, *MakeRequest(file_time));
  if (!sent.ok()) return sent;
  LogLine("connect confbase step -2");
  // One fixed point in time for the whole frame, so a reply that trickles in cannot extend it.
  c.SetReadDeadline(io::Conn::Clock::now() + options_.reply_limit);
  auto reply = io::ReadMapFrame(c);
  c.Close();
  if (!reply.ok()) return reply.error();
  // A frame of length 0 gives a null map: success with nothing to deliver.
  if (*reply == nullptr) return base::Ok();
  return HandleReply(**reply);
}

void Poller::Run(std::stop_token stop) {
  // Guards no data; the timed wait just needs a lock.
  std::mutex pause_mu;
  while (!stop.stop_requested()) {
    bool ok = false;
    // An exception leaving the thread's function would end the process, so it counts as a failed
    // cycle instead.
    try {
      Status s = PollOnce();
      ok = s.ok();
      if (ok) {
        LogLine("connect confbase step -3");
      } else {
        LogLine("connect confbase agent ", s.error().Text());
      }
    } catch (const std::exception& e) {
      LogLine("connect confbase agent ", e.what());
    } catch (...) {
      LogLine("connect confbase agent ", "unknown failure");
    }
    std::unique_lock lock(pause_mu);
    // The predicate is always false, so a spurious wakeup does not shorten the pause; only the
    // timeout or a stop request ends it.
    wake_.wait_for(lock, stop, ok ? options_.success_pause : options_.failure_pause,
                   [] { return false; });
  }
}

Poller& ProcessPoller() {
  static Poller* poller = new Poller(Poller::Options{});
  return *poller;
}

void SetTarget(std::string host, int32_t port) { ProcessPoller().SetTarget(std::move(host), port); }

void AddObserver(Observer observer) { ProcessPoller().AddObserver(std::move(observer)); }

void StartPolling() {
  // Start may run only once, and this holds even when several threads call here together.
  static std::once_flag once;
  std::call_once(once, [] { ProcessPoller().Start(); });
}

}  // namespace agent::confbase
