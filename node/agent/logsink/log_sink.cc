/*
 * Follows the logs of detected containers and queues their lines for sending. A starter thread
 * runs StartPass periodically, which gives each container due for it a reader thread; readers push
 * packs into the send buffer, and the batcher thread empties it. The container list and the seen
 * times are shared under mu_. An entry's stream state belongs to its reader while `running` is
 * true and to the pass once that reader is joined.
 */
#include "node/agent/logsink/log_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "node/agent/cache/container_cache.h"
#include "node/agent/config/config.h"
#include "node/agent/kube/kube_client.h"
#include "node/agent/session/plain_log.h"
#include "node/agent/session/quorix_net.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::logsink {

using session::LogLine;

base::Status FollowPodLog(const platform::kube::Client& client, const FollowRequest& req,
                          const LineHandler& on_line, std::stop_token stop) {
  platform::kube::PodLogOptions o;
  o.timestamps = true;
  if (req.since_time.empty()) {
    // Without a stamp to resume from, only the last second is asked for, not the whole log kept
    // for the container.
    o.since_seconds = 1;
  } else {
    o.since_time = req.since_time;
  }
  // A cut line keeps its stamp; the reader cuts the content again at kMaxLineBytes.
  o.max_line_bytes = kMaxLineBytes + 64;
  auto end = client.StreamPodLog(req.ns, req.pod, req.container, o, on_line, stop);
  if (!end.ok()) return end.error();
  return base::Ok();
}

// The identity starts as an empty object rather than null, so GetIdentity can be called before
// SetIdentity.
LogSink::LogSink(Options options, Deps deps)
    : options_(options),
      deps_(std::move(deps)),
      batcher_(buffer_, options_.batcher,
               Batcher::Deps{.now_ms = deps_.now_ms,
                             .identity = [this] { return GetIdentity(); },
                             .send = deps_.send}),
      identity_(std::make_shared<const Identity>()) {}

LogSink::~LogSink() {
  // The starter goes first, because a pass still running could start new readers. Assigning an
  // empty jthread requests a stop and joins.
  starter_task_ = std::jthread();
  batcher_task_ = std::jthread();
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard lock(mu_);
    all = containers_;
  }
  // All readers are asked to stop before one is joined, so their shutdown times overlap instead of
  // adding up.
  for (auto& e : all) e->reader.request_stop();
  for (auto& e : all) e->reader = std::jthread();
}

void LogSink::SetIdentity(Identity who) {
  identity_.store(std::make_shared<const Identity>(std::move(who)));
}

Identity LogSink::GetIdentity() const { return *identity_.load(); }

void LogSink::StartPolling() {
  batcher_task_ = std::jthread([this](std::stop_token stop) { batcher_.Run(stop); });
  starter_task_ = std::jthread([this](std::stop_token stop) {
    std::mutex pause_mu;
    while (!stop.stop_requested()) {
      try {
        StartPass();
      } catch (const std::exception& e) {
        LogLine("LogSink", e.what());
      }
      std::unique_lock lock(pause_mu);
      // The predicate is always false, so this sleeps for the full period unless a stop is
      // requested. The mutex is local because the wait merely needs some lock.
      wake_.wait_for(lock, stop, options_.starter_period, [] { return false; });
    }
  });
}

void LogSink::OnContainerDetected(const std::string& container_id, const std::string& ns,
                                  const std::string& pod, const std::string& container) {
  auto now = deps_.clock();
  std::lock_guard lock(mu_);
  if (auto it = lookup_.find(container_id); it != lookup_.end()) {
    // A known container only has its seen time renewed; its cursor and retry state stay.
    it->second->seen = now;
    return;
  }
  auto e = std::make_shared<Entry>();
  e->ref = ContainerRef{container_id, ns, pod, container};
  e->seen = now;
  containers_.push_back(e);
  lookup_[container_id] = std::move(e);
}

size_t LogSink::Followed() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& e : containers_) n += e->running.load() ? 1 : 0;
  return n;
}

std::vector<std::shared_ptr<LogSink::Entry>> LogSink::TakeForgotten(
    std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<Entry>> gone;
  std::erase_if(containers_, [&](const std::shared_ptr<Entry>& e) {
    // The caller holds mu_, so the list and the lookup change together. The entries are handed
    // back, not destroyed here, because destroying one joins its reader and would block others on
    // mu_.
    if (now - e->seen <= cache::kUnseenLimit) return false;
    lookup_.erase(e->ref.id);
    gone.push_back(e);
    return true;
  });
  return gone;
}

void LogSink::StartPass() {
  // Keeps two passes from starting the same entry twice.
  std::lock_guard pass(pass_mu_);
  auto now = deps_.clock();
  std::vector<std::shared_ptr<Entry>> entries;
  std::vector<std::shared_ptr<Entry>> gone;
  std::vector<bool> stale;
  {
    std::lock_guard lock(mu_);
    gone = TakeForgotten(now);
    entries = containers_;
    // Worked out under mu_, because OnContainerDetected can change the seen time at any moment.
    for (const auto& e : entries) stale.push_back(now - e->seen > options_.stale_after);
  }
  for (auto& e : gone) e->reader.request_stop();
  gone.clear();  // joins their readers
  const bool enabled = deps_.enabled();
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = *entries[i];
    if (e.running.load()) {
      // Only asks the reader to stop. A later pass joins it once `running` is false, so a slow
      // stream does not hold up the other containers.
      if (stale[i] || !enabled) e.reader.request_stop();
      continue;
    }
    // Clearing `running` is the reader's last step, so this join is short; after it the reader's
    // writes to the entry are visible here.
    if (e.reader.joinable()) e.reader.join();
    if (enabled && !stale[i] && now >= e.retry_at) Start(e, now);
  }
}

void LogSink::Start(Entry& e, std::chrono::steady_clock::time_point now) {
  // A fresh entry starts with an empty cursor and so without a resume time; otherwise Restart
  // makes the cursor skip lines already taken.
  if (e.fresh) {
    e.cursor = Cursor();
    e.line_no = 1;
  } else {
    e.cursor.Restart();
  }
  e.fresh = false;
  e.started = now;
  e.opened = false;
  // Set before the thread exists; set afterwards, it could overwrite the false of a reader that
  // had already finished.
  e.running.store(true);
  e.reader = std::jthread([this, &e](std::stop_token stop) {
    // An exception leaving a thread ends the process, and it would also bypass clearing `running`.
    try {
      Poll(e, stop);
    } catch (const std::exception& ex) {
      LogLine("LogSink", ex.what());
    } catch (...) {
      LogLine("LogSink", "unknown failure");
    }
    e.running.store(false);
  });
}

void LogSink::Poll(Entry& e, std::stop_token stop) {
  FollowRequest req{e.ref.ns, e.ref.pod, e.ref.name, e.cursor.SinceTime()};
  if (!deps_.follow) {
    Failed(e, req, "no Kubernetes client");
    return;
  }
  base::Status s = deps_.follow(
      req, [&](std::string_view line) { return OnLine(e, line, stop); }, stop);
  // An end that was asked for is not a failure: nothing is logged and no delay is set.
  if (stop.stop_requested()) return;
  if (s.ok()) {
    // A stream that ended cleanly without giving a line still counts as opened and clears earlier
    // failures.
    Opened(e);
  } else {
    Failed(e, req, s.error().Text());
  }
}

void LogSink::Opened(Entry& e) {
  e.opened = true;
  if (e.failures == 0) return;
  std::string text = "stream open again";
  if (e.folded > 0) text += fmt::format(", {} repeated failures not logged", e.folded);
  LogLine("LogSink podname:", e.ref.pod, text);
  e.failures = 0;
  e.folded = 0;
  e.failure.clear();
  e.retry_at = {};
}

void LogSink::Failed(Entry& e, const FollowRequest& req, const std::string& error) {
  // The same text again is only counted. A different text first reports that count and is then
  // logged in full.
  if (e.failures > 0 && error == e.failure) {
    ++e.folded;
  } else {
    if (e.folded > 0) {
      LogLine("LogSink podname:", req.pod,
              fmt::format("{} repeated failures not logged", e.folded));
    }
    LogLine("LogSink podLogOpts:", "container=" + req.container, "sinceTime=" + req.since_time);
    LogLine("LogSink podns:", req.ns);
    LogLine("LogSink podname:", req.pod);
    LogLine("LogSink", error);
    e.folded = 0;
    e.failure = error;
  }
  // Counts failures of every text, so the delay keeps growing even when the message changes.
  ++e.failures;
  // A stream that gave lines before it broke resumes at the next pass.
  e.retry_at =
      e.opened ? std::chrono::steady_clock::time_point{} : e.started + RetryDelay(e.failures);
}

std::chrono::milliseconds LogSink::RetryDelay(int failures) const {
  std::chrono::milliseconds d = options_.retry_first;
  // With a first delay of 10 s and a maximum of 300 s, the fifth failure gives 160 s and the sixth
  // 320, cut to 300. Stopping at the maximum also keeps a long run of failures from overflowing.
  for (int i = 1; i < failures && d < options_.retry_max; ++i) d *= 2;
  return std::min(d, options_.retry_max);
}

bool LogSink::OnLine(Entry& e, std::string_view raw, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  // The first line proves that the stream opened, even if the cursor then skips it.
  if (!e.opened) Opened(e);
  if (!deps_.enabled()) {
    // Switched off: the next start follows from then on, not from here.
    e.fresh = true;
    return false;
  }
  StampedLine line = SplitStamp(raw);
  if (!e.cursor.Take(line)) return true;
  std::string_view content = line.content.substr(0, kMaxLineBytes);
  // Checked after Take, so an empty line is not sent but still counts among those to skip after a
  // restart.
  if (content.empty()) return true;
  // A running byte count, not a count of lines: from 1, a line of 5 bytes gives 6.
  e.line_no += static_cast<int64_t>(content.size());
  // The result is not used: a pack refused by a full buffer is counted there, and the cursor has
  // already moved past its line.
  buffer_.Push(
      CreateLogSink(GetIdentity(), e.ref, e.line_no, std::string(content), deps_.now_ms()));
  return true;
}

namespace {

LogSink& ProcessLogSink() {
  static LogSink* sink = new LogSink(
      LogSink::Options{}, LogSink::Deps{
                              .follow = [](const FollowRequest& req, const LineHandler& on_line,
                                           std::stop_token stop) -> base::Status {
                                // Fetched for each stream, so a client that could not be built is
                                // tried again under the same retry delays as a failed stream.
                                auto client = kube::GetKubeClient();
                                if (!client.ok()) return client.error();
                                return FollowPodLog(**client, req, on_line, stop);
                              },
                              .enabled = [] { return config::GetConfig().LogsinkEnabled(); },
                              .now_ms = agentlib::dateutil::Now,
                              .send = [](const common::pack::Pack& p) { return session::Send(p); },
                          });
  return *sink;
}

}  // namespace

void StartPolling() {
  static std::once_flag once;
  std::call_once(once, [] { ProcessLogSink().StartPolling(); });
}

void OnContainerDetected(const std::string& container_id, const std::string& ns,
                         const std::string& pod, const std::string& container) {
  ProcessLogSink().OnContainerDetected(container_id, ns, pod, container);
}

// Applies to lines read and batches sent from now on; packs already queued keep the identity they
// were built with.
void SetIdentity(Identity who) { ProcessLogSink().SetIdentity(std::move(who)); }

}  // namespace agent::logsink
