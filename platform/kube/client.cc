/*
 * Talks to a Kubernetes API server: single GETs whose JSON becomes typed objects, pod logs read
 * whole or followed line by line, and watches that hand over events. Create loads the certificates
 * before a Client exists; AuthHeaders then builds the headers of each request from one cached
 * token behind a mutex. Secret and list calls run through GetJson and GetRaw, log calls through
 * LogPath and StreamPath, while Watch drives the HTTP stream itself. Streaming code ends a stream
 * from its data callback or by a stop token, notes the reason in local flags, and reads those
 * flags before the transport result.
 */
#include "platform/kube/client.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

#include "platform/kube/text.h"

namespace platform::kube {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

constexpr auto kTokenRefresh = std::chrono::minutes(1);
// Caps the failure bodies kept by StreamPath and Watch at 1 MiB; bytes beyond it are read and
// dropped.
constexpr size_t kMaxErrorBody = 1u << 20;
// Shared by GetPodLog, which starts its size error with it, and IsPodLogTooLarge, which looks for
// it.
constexpr std::string_view kLogTooLarge = "the log of pod ";

// The error an API failure answer stands for: the message of its Status object when it has one.
Error StatusError(unsigned status, const std::string& body) {
  // Parsing with exceptions off yields a discarded value for a body that is not JSON, such as a
  // proxy's HTML page; that is no object, so the status text below is used.
  json j = json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto m = j.find("message");
    if (m != j.end() && m->is_string() && !m->get_ref<const std::string&>().empty()) {
      return Error(m->get<std::string>());
    }
  }
  return Error("the server answered with status " + std::to_string(status));
}

// A name that goes into the path as one segment; "." and ".." would move the request elsewhere.
base::Status CheckSegment(const char* what, const std::string& name) {
  // An empty name would leave an empty segment in the path, so it is refused together with the dot
  // names.
  if (name.empty() || name == "." || name == "..") {
    return Error(std::string("invalid ") + what + " name \"" + name + "\"");
  }
  return base::Ok();
}

// Builds the path and query without the host, which StreamPath puts in front. Numbers go out
// unchecked, so a bad value such as a negative tail comes back as the server's own error.
Result<std::string> LogPath(const std::string& ns, const std::string& pod,
                            const std::string& container, const PodLogOptions& o, bool follow) {
  if (base::Status s = CheckSegment("namespace", ns); !s.ok()) return s.error();
  if (base::Status s = CheckSegment("pod", pod); !s.ok()) return s.error();
  std::string path = "/api/v1/namespaces/" + EscapeQuery(ns) + "/pods/" + EscapeQuery(pod) + "/log";
  std::string query;
  // The first parameter gets '?' and later ones '&': container "main" with a tail of 2 gives
  // "?container=main&tailLines=2".
  auto add = [&query](const char* key, const std::string& value) {
    query += (query.empty() ? '?' : '&') + std::string(key) + "=" + EscapeQuery(value);
  };
  if (!container.empty()) add("container", container);
  if (follow) add("follow", "true");
  if (o.tail_lines) add("tailLines", std::to_string(*o.tail_lines));
  if (o.limit_bytes) add("limitBytes", std::to_string(*o.limit_bytes));
  if (!o.since_time.empty()) {
    add("sinceTime", o.since_time);
  } else if (o.since_seconds) {
    add("sinceSeconds", std::to_string(*o.since_seconds));
  }
  if (o.timestamps) add("timestamps", "true");
  if (o.previous) add("previous", "true");
  return path + query;
}

// Cuts a byte stream into lines for a handler; an overlong line is cut and its rest dropped.
class LineSplitter {
 public:
  // Keeps a reference to the handler, which must therefore outlive the splitter. The limit is at
  // least 1, so even a limit of 0 leaves one byte of a cut line.
  LineSplitter(size_t max_line, const std::function<bool(std::string_view)>& on_line)
      : max_line_(std::max<size_t>(1, max_line)), on_line_(on_line) {}

  // False once the handler asked to stop.
  bool Feed(std::string_view data) {
    for (;;) {
      size_t nl = data.find('\n');
      // Without a line end `nl` is npos and the part is the whole rest, which stays in line_ until
      // the next call continues it.
      std::string_view part = data.substr(0, nl);
      if (!cutting_) {
        // line_ never grows past max_line_, so this cannot wrap. With a limit of 8, a 28-byte line
        // keeps its first 8 bytes and sets cutting_; a line of exactly 8 bytes is not marked as
        // cut.
        size_t room = max_line_ - line_.size();
        cutting_ = part.size() > room;
        line_.append(part.substr(0, room));
      }
      if (nl == std::string_view::npos) return true;
      data.remove_prefix(nl + 1);
      bool go = on_line_(line_);
      // The state is reset before the handler's answer is looked at, so a stop leaves no
      // half-delivered line behind for Finish.
      line_.clear();
      cutting_ = false;
      if (!go) return false;
    }
  }
  // Hands over a last line without a line end.
  void Finish() {
    if (!line_.empty() || cutting_) on_line_(line_);
  }

 private:
  size_t max_line_;
  const std::function<bool(std::string_view)>& on_line_;
  std::string line_;
  bool cutting_ = false;  // the rest of an overlong line is being dropped
};

// A stop token that fires on the caller's token or once `limit` has passed (never for zero).
class TimeLimit {
 public:
  // If the outer token has already fired, the callback runs right here in the constructor. That
  // works because inner_ is declared, and so built, before link_.
  TimeLimit(std::stop_token outer, std::chrono::milliseconds limit)
      : link_(outer, [this] { inner_.request_stop(); }) {
    // Without a limit no thread is started, and only the outer token can fire.
    if (limit.count() <= 0) return;
    auto deadline = std::chrono::steady_clock::now() + limit;
    timer_ = std::jthread([this, deadline](std::stop_token own) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lock(mu);
      // The predicate is always false, so spurious wakeups are ignored and the wait ends at the
      // deadline or when the jthread is asked to stop. The mutex guards no data; the condition
      // variable merely needs one.
      cv.wait_until(lock, own, deadline, [] { return false; });
      // The jthread destructor requests this stop and joins, so a request that ends early does not
      // wait for the deadline and does not count as timed out.
      if (own.stop_requested()) return;
      // Set before the stop goes out, so code that returns because of this stop already finds
      // passed() true.
      passed_ = true;
      inner_.request_stop();
    });
  }
  // The callback and the timer thread hold `this`, so the object must stay where it was built.
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  std::stop_token token() const { return inner_.get_token(); }
  bool passed() const { return passed_; }

 private:
  std::stop_source inner_;
  std::stop_callback<std::function<void()>> link_;
  std::atomic<bool> passed_{false};
  std::jthread timer_;  // last: stops before the members it uses go
};

// Looks at the code inside an ERROR event's object, since a watch that began with status 200 can
// still report an expired version that way. Anything but an object with an integer code counts as
// not gone.
bool IsGone(const json& status_object) {
  auto code = status_object.is_object() ? status_object.find("code") : status_object.end();
  return code != status_object.end() && code->is_number_integer() && code->get<int64_t>() == 410;
}

}  // namespace

// Recognizes the error by its wording, so the text in GetPodLog must change together with this
// check. The time limit error there has the same beginning but ends in " ms", which makes the
// suffix necessary.
bool IsPodLogTooLarge(const base::Error& error) {
  const std::string text = error.Text();
  return text.starts_with(kLogTooLarge) && text.ends_with(" bytes");
}

// A configured bearer token counts as read now, so a token file given beside it is first consulted
// a minute later. Without one token_ is empty and the first request reads the file. token_ is
// copied from config_, which must stay declared before it.
Client::Client(Config config, ClientOptions options, std::unique_ptr<httpclient::Client> http)
    : config_(std::move(config)),
      options_(options),
      http_(std::move(http)),
      token_(config_.bearer_token),
      token_read_at_(std::chrono::steady_clock::now()) {}

Result<std::unique_ptr<Client>> Client::Create(const Config& config, ClientOptions options) {
  httpclient::Options http_options;
  http_options.verify_peer = !config.insecure;
  http_options.time_limit = options.time_limit;
  http_options.max_body_bytes = options.max_body_bytes;
  auto http = std::make_unique<httpclient::Client>(http_options);
  if (!config.insecure) {
    // Inline data wins over a file, and the system roots serve when neither is given. With
    // `insecure` set no roots are loaded at all.
    base::Status ca = !config.ca_data.empty()   ? http->AddCaPem(config.ca_data)
                      : !config.ca_file.empty() ? http->AddCaFile(config.ca_file)
                                                : http->UseSystemRoots();
    if (!ca.ok()) return Error("unable to load root certificates", ca.error());
  }
  base::Status pair = base::Ok();
  // The pair is taken as a whole from one source: if either inline part is set, the files are
  // ignored. With nothing set `pair` stays Ok and the client goes without a certificate.
  if (!config.cert_data.empty() || !config.key_data.empty()) {
    pair = http->UseKeyPairPem(config.cert_data, config.key_data);
  } else if (!config.cert_file.empty() || !config.key_file.empty()) {
    pair = http->UseKeyPairFiles(config.cert_file, config.key_file);
  }
  if (!pair.ok()) return Error("unable to load the client certificate", pair.error());
  if (config.host.empty()) return Error("no API server host is configured");
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Client>(new Client(config, options, std::move(http)));
}

// Runs for every request. The lock is held while the file is read, so concurrent requests wait for
// one read instead of each starting their own.
httpclient::Headers Client::AuthHeaders() const {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(token_mu_);
    auto now = std::chrono::steady_clock::now();
    if (!config_.token_file.empty() && (token_.empty() || now - token_read_at_ >= kTokenRefresh)) {
      // The time is noted whatever the read brings, so while token_ is not empty the next read is
      // a full minute away; an empty token_ is tried again on the next request.
      token_read_at_ = now;
      token_ = ReadToken(config_.token_file, std::move(token_));
    }
    token = token_;
  }
  httpclient::Headers headers = {{"Accept", "application/json"}};
  // With no token the header is left out, which leaves a client certificate to identify the
  // caller.
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return headers;
}

Result<httpclient::Response> Client::GetRaw(std::string_view path) const {
  return http_->Get(config_.host + std::string(path), AuthHeaders());
}

Result<json> Client::GetJson(std::string_view path) const {
  Result<httpclient::Response> r = GetRaw(path);
  if (!r.ok()) return r.error();
  // A body that did not arrive properly is reported before the status is judged, so a partial body
  // is not parsed.
  if (r->body_error) return *r->body_error;
  if (r->status / 100 != 2) return StatusError(r->status, r->body);
  json j = json::parse(r->body, nullptr, false);
  if (j.is_discarded()) return Error("invalid JSON in the answer to " + std::string(path));
  return j;
}

Result<Secret> Client::GetSecret(const std::string& ns, const std::string& name) const {
  Result<json> j =
      GetJson("/api/v1/namespaces/" + EscapeQuery(ns) + "/secrets/" + EscapeQuery(name));
  if (!j.ok()) return j.error();
  return ParseSecret(*j);
}

namespace {

// "?labelSelector=…&fieldSelector=…" with the empty selectors left out.
std::string SelectorQuery(const std::string& label_selector, const std::string& field_selector) {
  // Starts with '?', so the path it is appended to must not have a query yet.
  std::string query;
  if (!label_selector.empty()) query += "?labelSelector=" + EscapeQuery(label_selector);
  if (!field_selector.empty()) {
    query += query.empty() ? "?" : "&";
    query += "fieldSelector=" + EscapeQuery(field_selector);
  }
  return query;
}

}  // namespace

Result<List<Pod>> Client::ListPods(const std::string& ns, const std::string& label_selector,
                                   const std::string& field_selector) const {
  std::string path =
      ns.empty() ? "/api/v1/pods" : "/api/v1/namespaces/" + EscapeQuery(ns) + "/pods";
  Result<json> j = GetJson(path + SelectorQuery(label_selector, field_selector));
  if (!j.ok()) return j.error();
  return ParseList<Pod>(*j, ParsePod);
}

Result<List<Endpoints>> Client::ListEndpoints(const std::string& ns) const {
  Result<json> j = GetJson(ns.empty() ? "/api/v1/endpoints"
                                      : "/api/v1/namespaces/" + EscapeQuery(ns) + "/endpoints");
  if (!j.ok()) return j.error();
  return ParseList<Endpoints>(*j, ParseEndpoints);
}

Result<List<Node>> Client::ListNodes(const std::string& label_selector,
                                     const std::string& field_selector) const {
  Result<json> j = GetJson("/api/v1/nodes" + SelectorQuery(label_selector, field_selector));
  if (!j.ok()) return j.error();
  return ParseList<Node>(*j, ParseNode);
}

// Passes data to on_data for a 2xx answer only, which keeps an error body from being taken for log
// text. This relies on the status callback running before the first data.
Result<unsigned> Client::StreamPath(const std::string& path, std::chrono::milliseconds idle,
                                    const std::function<bool(std::string_view)>& on_data,
                                    std::stop_token stop, std::string& error_body) const {
  unsigned status = 0;
  base::Status s = http_->Stream(
      config_.host + path, AuthHeaders(), idle, [&status](unsigned st) { status = st; },
      [&](std::string_view data) {
        if (status / 100 == 2) return on_data(data);
        // The inner min keeps the unsigned subtraction from wrapping. Once the cap is reached,
        // empty pieces are appended and the stream is still read to its end.
        error_body.append(
            data.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_body.size())));
        return true;
      },
      stop);
  // The server's answer goes before a transport error, as it says more about the cause. Status 0
  // means no response head came, so `s` has to explain the failure.
  if (status != 0 && status / 100 != 2) return StatusError(status, error_body);
  if (!s.ok()) return s.error();
  return status;
}

Result<std::string> Client::GetPodLog(const std::string& ns, const std::string& pod,
                                      const std::string& container,
                                      const PodLogOptions& options) const {
  Result<std::string> path = LogPath(ns, pod, container, options, false);
  if (!path.ok()) return path.error();
  std::string body;
  std::string error_body;
  bool too_long = false;
  auto on_data = [&](std::string_view data) {
    // body never exceeds the limit, so the subtraction cannot wrap, and a log of exactly
    // max_body_bytes still passes. With a limit of 5, a first piece of 6 bytes is refused whole.
    if (data.size() > options.max_body_bytes - body.size()) {
      too_long = true;
      return false;
    }
    body.append(data);
    return true;
  };
  // Two limits apply: this one covers the whole transfer, while the client's own time_limit is
  // handed to the stream as its idle time.
  TimeLimit limit({}, options.time_limit);
  Result<unsigned> r = StreamPath(*path, options_.time_limit, on_data, limit.token(), error_body);
  // Both flags mean that this method ended the stream itself, so they are checked before `r`,
  // which could not name the reason.
  if (limit.passed()) {
    return Error("the log of pod " + ns + "/" + pod + " did not arrive within " +
                 std::to_string(options.time_limit.count()) + " ms");
  }
  if (too_long) {
    return Error(std::string(kLogTooLarge) + ns + "/" + pod + " exceeds " +
                 std::to_string(options.max_body_bytes) + " bytes");
  }
  if (!r.ok()) return r.error();
  return body;
}

Result<LogStreamEnd> Client::StreamPodLog(const std::string& ns, const std::string& pod,
                                          const std::string& container,
                                          const PodLogOptions& options,
                                          const std::function<bool(std::string_view)>& on_line,
                                          std::stop_token stop) const {
  Result<std::string> path = LogPath(ns, pod, container, options, true);
  if (!path.ok()) return path.error();
  LineSplitter lines(options.max_line_bytes, on_line);
  bool handler_stopped = false;
  auto on_data = [&](std::string_view data) {
    handler_stopped = !lines.Feed(data);
    return !handler_stopped;
  };
  TimeLimit limit(stop, options.time_limit);
  // Followed logs may be silent for long; only the time limit or the stop token ends them.
  auto idle = options.time_limit.count() > 0 ? options.time_limit + std::chrono::seconds(30)
                                             : std::chrono::milliseconds(std::chrono::hours(24));
  std::string error_body;
  Result<unsigned> r = StreamPath(*path, idle, on_data, limit.token(), error_body);
  // The order picks the reason: the handler's refusal, then the limit, then the caller's token.
  // Both of the latter reach the stream through one token, and passed() tells them apart.
  if (handler_stopped) return LogStreamEnd::kStopped;
  if (limit.passed()) return LogStreamEnd::kTimeLimit;
  if (stop.stop_requested()) return LogStreamEnd::kStopped;
  if (!r.ok()) return r.error();
  lines.Finish();
  return LogStreamEnd::kClosed;
}

// Uses the HTTP stream directly instead of StreamPath, because a 410 status has to become kGone
// and not an error.
Result<WatchEnd> Client::Watch(const std::string& path, const std::string& resource_version,
                               std::chrono::seconds timeout,
                               const std::function<bool(WatchEvent&)>& on_event,
                               std::stop_token stop) const {
  std::string url = config_.host + path + (path.find('?') == std::string::npos ? "?" : "&") +
                    "watch=1&resourceVersion=" + EscapeQuery(resource_version) +
                    "&timeoutSeconds=" + std::to_string(timeout.count()) + "&allowWatchBookmarks=true";
  unsigned status = 0;
  std::string pending;  // an event line not yet complete, or an error answer
  std::optional<Error> failure;
  bool gone = false;
  bool handler_stopped = false;
  auto on_data = [&](std::string_view data) {
    if (status != 200) {
      pending.append(data.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, pending.size())));
      return true;
    }
    // Events may be split over several pieces or share one. From "A\nB\nC" the loop handles A and
    // B, and the erase after it leaves C to be completed by the next piece.
    pending.append(data);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (line.find_first_not_of(" \r\t") == std::string_view::npos) continue;
      json j = json::parse(line, nullptr, false);
      if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) {
        failure = Error("invalid watch event from " + path);
        return false;
      }
      // A missing "object" becomes a JSON null here. The event is passed on as a mutable
      // reference, so the handler may move the object out.
      WatchEvent ev{j["type"].get<std::string>(), std::move(j["object"])};
      if (ev.type == "ERROR") {
        if (IsGone(ev.object)) {
          gone = true;
        } else {
          failure = StatusError(0, ev.object.dump());
        }
        return false;
      }
      if (!on_event(ev)) {
        handler_stopped = true;
        return false;
      }
    }
    pending.erase(0, start);
    // Measured after the complete lines are gone, so it bounds the unfinished event and thereby
    // the memory a stream without line ends can take.
    if (pending.size() > options_.max_event_bytes) {
      failure = Error("watch event from " + path + " exceeds " +
                      std::to_string(options_.max_event_bytes) + " bytes");
      return false;
    }
    return true;
  };
  base::Status s = http_->Stream(
      url, AuthHeaders(),
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout) + std::chrono::seconds(30),
      [&status](unsigned st) { status = st; }, on_data, stop);
  // What the callback found comes first, since its false return is what ended the stream. A 410
  // counts as gone whether it came as the HTTP status or inside an ERROR event.
  if (failure) return *failure;
  if (gone || status == 410) return WatchEnd::kGone;
  if (handler_stopped || stop.stop_requested()) return WatchEnd::kStopped;
  if (!s.ok()) return s.error();
  if (status != 200) return StatusError(status, pending);
  return WatchEnd::kClosed;
}

}  // namespace platform::kube
