/*
 * Keeps pod logs in memory and serves them with tail, since, limit, timestamp and follow options.
 * The setters change shared state under mu_ and notify changed_, which wakes the followers. Log
 * validates the query, builds the stored part of the answer and, for a follow request, hands the
 * index of the next unsent line to FollowLog, which streams from there until an end, a break, a
 * failed send or shutdown. Log text is written to the socket with mu_ released.
 */
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "tests/support/kube/fake_api_server.h"

namespace tests::support::kube {
namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The remainder below one second is padded to nine digits: 1500000000 becomes
// 1970-01-01T00:00:01.500000000Z.
std::string FormatTime(int64_t unix_nanos) {
  time_t secs = static_cast<time_t>(unix_nanos / 1000000000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char out[64];
  snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
           static_cast<long long>(unix_nanos % 1000000000));
  return out;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" as Unix nanoseconds.
std::optional<int64_t> ParseTime(const std::string& text) {
  struct tm tm {};
  int consumed = 0;
  // %n stores how many characters were read but does not count in sscanf's result, hence six and
  // not seven.
  if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
             &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  int64_t nanos = 0;
  size_t i = static_cast<size_t>(consumed);
  if (i < text.size() && text[i] == '.') {
    int64_t scale = 100000000;
    // The first digit is worth 10^8 ns, so ".25" gives 200000000 + 50000000. After nine digits
    // scale is 0, and further digits are consumed without effect.
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) {
      nanos += (text[i] - '0') * scale;
    }
  }
  // Exactly one character, the Z, must be left; the length test comes first so that text[i] is
  // read only when it exists.
  if (i + 1 != text.size() || text[i] != 'Z') return std::nullopt;
  return static_cast<int64_t>(timegm(&tm)) * 1000000000 + nanos;
}

// An absent key leaves bad alone, while a malformed value sets it: for "10x" stoll uses two of
// three characters. The flag is never cleared here, so one variable can collect the errors of
// several calls.
std::optional<int64_t> IntQuery(const ServerRequest& req, const char* key, bool& bad) {
  if (!req.HasQuery(key)) return std::nullopt;
  try {
    size_t used = 0;
    int64_t v = std::stoll(req.Query(key), &used);
    if (used == req.Query(key).size()) return v;
  } catch (const std::exception&) {
  }
  bad = true;
  return std::nullopt;
}

}  // namespace

// Replaces the container's log. Lines get successive nanoseconds, so their times differ and keep
// their order. A final newline adds no empty line, and empty text still creates the entry, which
// makes the pod and container known to Log.
void FakeApiServer::SetPodLog(const std::string& ns, const std::string& pod,
                              const std::string& container, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LogLine>& lines = logs_[LogKey{ns, pod, container}];
  lines.clear();
  int64_t now = NowNanos();
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back({now++, text.substr(start, nl - start)});
  }
  if (start < text.size()) lines.push_back({now, text.substr(start)});
  changed_.notify_all();
}

void FakeApiServer::AppendPodLog(const std::string& ns, const std::string& pod,
                                 const std::string& container, const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LogLine>& lines = logs_[LogKey{ns, pod, container}];
  // Keeps times strictly increasing even if the clock stands still or steps back: with a last line
  // at 500 and a clock at 480, the new line gets 501.
  int64_t now = std::max(NowNanos(), lines.empty() ? 0 : lines.back().unix_nanos + 1);
  lines.push_back({now, line});
  changed_.notify_all();
}

void FakeApiServer::PausePodLogs(bool paused) {
  std::lock_guard<std::mutex> lock(mu_);
  logs_paused_ = paused;
  changed_.notify_all();
}

void FakeApiServer::BreakPodLogStreams(size_t keep_bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // A counter rather than a flag: each follower compares it with the value it saw at its start, so
  // streams opened later are unaffected. An idle follower breaks off at its next line, not at
  // once.
  ++log_breaks_;
  log_break_keep_ = keep_bytes;
  changed_.notify_all();
}

void FakeApiServer::EndPodLogStreams() {
  std::lock_guard<std::mutex> lock(mu_);
  ++log_ends_;
  changed_.notify_all();
}

int FakeApiServer::OpenLogStreams() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_log_streams_;
}

bool FakeApiServer::WaitForLogStreams(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return open_log_streams_ >= n; });
}

std::string FakeApiServer::PodLogTime(const std::string& ns, const std::string& pod,
                                      const std::string& container, size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = logs_.find(LogKey{ns, pod, container});
  if (it == logs_.end() || index >= it->second.size()) return "";
  return FormatTime(it->second[index].unix_nanos);
}

void FakeApiServer::Log(const std::string& ns, const std::string& pod, const ServerRequest& req,
                        ServerConn& conn) {
  bool bad = false;
  std::optional<int64_t> tail = IntQuery(req, "tailLines", bad);
  std::optional<int64_t> limit = IntQuery(req, "limitBytes", bad);
  std::optional<int64_t> since_seconds = IntQuery(req, "sinceSeconds", bad);
  std::optional<int64_t> since;
  if (req.HasQuery("sinceTime")) {
    since = ParseTime(req.Query("sinceTime"));
    bad = bad || !since;
  }
  // Unparsable options end in 400; the range checks below answer 422 for numbers that parsed.
  if (bad) return Fail(conn, 400, "BadRequest", "invalid log options");
  const std::string invalid = "PodLogOptions \"" + pod + "\" is invalid: ";
  if (tail && *tail < 0) {
    return Fail(conn, 422, "Invalid",
                invalid + "tailLines: Invalid value: " + std::to_string(*tail) +
                    ": must be greater than or equal to 0");
  }
  if (limit && *limit < 1) {
    return Fail(conn, 422, "Invalid",
                invalid + "limitBytes: Invalid value: " + std::to_string(*limit) +
                    ": must be greater than 0");
  }
  // An explicit sinceTime wins over sinceSeconds.
  if (since_seconds && !since) since = NowNanos() - *since_seconds * 1000000000;
  const bool timestamps = req.Query("timestamps") == "true";
  std::unique_lock<std::mutex> lock(mu_);
  std::string container = req.Query("container");
  std::vector<std::string> containers;
  for (const auto& [key, lines] : logs_) {
    if (std::get<0>(key) == ns && std::get<1>(key) == pod) containers.push_back(std::get<2>(key));
  }
  // A pod exists here if any container of it has a log entry; the container name may be left out
  // when there is exactly one.
  if (containers.empty()) return Fail(conn, 404, "NotFound", "pods \"" + pod + "\" not found");
  if (container.empty()) {
    if (containers.size() != 1) {
      return Fail(conn, 400, "BadRequest", "a container name must be specified for pod " + pod);
    }
    container = containers[0];
  }
  LogKey key{ns, pod, container};
  auto it = logs_.find(key);
  if (it == logs_.end()) {
    return Fail(conn, 400, "BadRequest", "container " + container + " is not valid for pod " + pod);
  }
  const std::vector<LogLine>& lines = it->second;
  size_t first = 0;
  while (since && first < lines.size() && lines[first].unix_nanos < *since) ++first;
  // tailLines counts among the lines that since left over. With 10 lines and 4 skipped, a tail of
  // 3 moves first to 7, while a tail of 8 leaves it at 4.
  if (tail && static_cast<uint64_t>(*tail) < lines.size() - first) {
    first = lines.size() - static_cast<size_t>(*tail);
  }
  std::string text;
  for (size_t i = first; i < lines.size(); ++i) {
    if (timestamps) text += FormatTime(lines[i].unix_nanos) + " ";
    text += lines[i].text + "\n";
  }
  // The limit counts bytes, timestamps included, and may cut inside a line. It does not apply to
  // lines that FollowLog sends later.
  if (limit && static_cast<uint64_t>(*limit) < text.size())
    text.resize(static_cast<size_t>(*limit));
  if (req.Query("follow") != "true") {
    lock.unlock();
    return conn.Respond(200, "text/plain", text);
  }
  // Taken under the same lock as the text, so a line appended before FollowLog locks again is
  // neither lost nor sent twice.
  size_t next = lines.size();
  lock.unlock();
  if (!conn.StartStream(200, "text/plain") || !conn.Send(text)) return;
  FollowLog(key, next, timestamps, conn);
}

void FakeApiServer::FollowLog(const LogKey& key, size_t next, bool timestamps, ServerConn& conn) {
  std::unique_lock<std::mutex> lock(mu_);
  ++open_log_streams_;
  changed_.notify_all();
  // Read under the same lock that raises open_log_streams_, so a break or end issued after
  // WaitForLogStreams has seen this stream takes effect on it.
  const int breaks = log_breaks_;
  const int ends = log_ends_;
  std::stop_token stop = conn.stop_token();
  // An end gets through even while logs are paused; new lines do not.
  auto ready = [&] { return log_ends_ != ends || (!logs_paused_ && next < logs_[key].size()); };
  bool finish = true;
  for (;;) {
    // False means that stop was requested while nothing was ready.
    if (!changed_.wait(lock, stop, ready)) break;
    if (log_ends_ != ends) break;
    const std::vector<LogLine>& lines = logs_[key];
    std::string batch;
    for (; next < lines.size(); ++next) {
      std::string line =
          (timestamps ? FormatTime(lines[next].unix_nanos) + " " : "") + lines[next].text + "\n";
      if (log_breaks_ != breaks) {
        // With log_break_keep_ at 4, the line "hello" goes out as "hell" and the stream then stops
        // without its last chunk.
        batch += line.substr(0, log_break_keep_);
        finish = false;
        break;
      }
      batch += line;
    }
    // batch holds copies, so a slow client does not block other users of mu_. Lines added
    // meanwhile are noticed because wait tests ready before sleeping.
    lock.unlock();
    bool sent = conn.Send(batch);
    lock.lock();
    if (!sent || !finish) break;
  }
  --open_log_streams_;
  changed_.notify_all();
  lock.unlock();
  // Without the last chunk the client sees the answer break off.
  if (finish) conn.Finish();
}

}  // namespace tests::support::kube
