/*
 * Keeps Kubernetes objects in memory and answers GET requests for them. Test calls such as Put and
 * Delete change the object map and append to an event history under one mutex, then notify a
 * condition variable. Handle checks the token, routes by path and passes collections to List,
 * which answers from the map, or to Watch, which replays the history and then sleeps until it
 * grows. One version counter ties these together: a client lists, takes the returned version and
 * watches from it without missing a recorded change.
 */
#include "tests/support/kube/fake_api_server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <sstream>

namespace tests::support::kube {
namespace {

using nlohmann::json;

std::string Base64(const std::string& raw) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which its returned length
  // leaves out. For 5 raw bytes the buffer is 4 * 2 + 1 = 9 and the result is cut to 8.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream s(path);
  std::string item;
  while (std::getline(s, item, '/')) {
    // Dropping empty items removes the one before the leading slash: "/api/v1/pods" gives "api",
    // "v1", "pods".
    if (!item.empty()) parts.push_back(item);
  }
  return parts;
}

// Hands each "key=value" or "key==value" term of a selector to `holds` until one does not hold.
// False with `valid` cleared for a form the server does not take ("!=", no "=") or a term that
// `holds` refuses by clearing `valid`.
template <typename Holds>
bool EveryTerm(const std::string& selector, bool& valid, Holds holds) {
  valid = true;
  std::stringstream s(selector);
  std::string term;
  while (std::getline(s, term, ',')) {
    size_t eq = term.find('=');
    if (eq == std::string::npos || term.find("!=") != std::string::npos) {
      valid = false;
      return false;
    }
    std::string key = term.substr(0, eq);
    // For "k==v" eq is 1 and the value starts at 3; for "k=v" it starts at 2. For "k=" the index
    // equals the string's length, where std::string yields a NUL, so the value is empty.
    std::string value = term.substr(term[eq + 1] == '=' ? eq + 2 : eq + 1);
    if (!holds(key, value) || !valid) return false;
  }
  // An empty selector has no terms and so matches everything.
  return true;
}

// "k=v,k2==v2": every pair must be among the labels.
bool Matches(const std::string& selector, const json& labels, bool& valid) {
  return EveryTerm(selector, valid, [&](const std::string& key, const std::string& value) {
    return labels.is_object() && labels.contains(key) && labels[key] == value;
  });
}

// "spec.nodeName=n,metadata.name==x": every term must hold, on the fields the server selects on.
bool MatchesFields(const std::string& selector, const json& object, bool& valid) {
  return EveryTerm(selector, valid, [&](const std::string& key, const std::string& value) {
    json::json_pointer at;
    if (key == "spec.nodeName") {
      at = json::json_pointer("/spec/nodeName");
    } else if (key == "metadata.name") {
      at = json::json_pointer("/metadata/name");
    } else if (key == "metadata.namespace") {
      at = json::json_pointer("/metadata/namespace");
    } else {
      valid = false;
      return false;
    }
    return object.contains(at) && object[at] == value;
  });
}

}  // namespace

FakeApiServer::FakeApiServer(const TestPki& pki, const std::string& address) {
  TlsServerOptions options;
  options.address = address;
  // The certificate covers the loopback addresses and "localhost", so a client that verifies the
  // host name can connect by either.
  options.key_pair = pki.Issue("fake-apiserver", {"127.0.0.1", "127.0.0.2", "::1"}, {"localhost"});
  server_ = std::make_unique<TlsServer>(
      options, [this](const ServerRequest& req, ServerConn& conn) { Handle(req, conn); });
}

FakeApiServer::~FakeApiServer() { server_.reset(); }

void FakeApiServer::RequireToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = token;
}

void FakeApiServer::Put(const std::string& kind, json object) {
  std::lock_guard<std::mutex> lock(mu_);
  // The version advances even while recording is off. ExpireHistory can then move the oldest valid
  // version past the changes that left no event.
  object["metadata"]["resourceVersion"] = std::to_string(++version_);
  // Objects without a namespace, such as nodes, are stored under "", which is also what Handle
  // looks up for a path that has none.
  Key key{kind, object["metadata"].value("namespace", ""), object["metadata"].value("name", "")};
  bool existed = objects_.contains(key);
  objects_[key] = object;
  if (!recording_) return;
  history_.push_back({version_, existed ? "MODIFIED" : "ADDED", kind, std::move(object)});
  changed_.notify_all();
}

void FakeApiServer::Delete(const std::string& kind, const std::string& ns,
                           const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find(Key{kind, ns, name});
  // Deleting an unknown object uses up no version and sends no event.
  if (it == objects_.end()) return;
  json object = it->second;
  objects_.erase(it);
  // The event carries the version of the deletion, not of the last change, so a watch resumed from
  // it does not get the deletion again.
  object["metadata"]["resourceVersion"] = std::to_string(++version_);
  if (!recording_) return;
  history_.push_back({version_, "DELETED", kind, std::move(object)});
  changed_.notify_all();
}

json FakeApiServer::MakeEndpoints(const std::string& ns, const std::string& name,
                                  const std::vector<std::pair<std::string, int>>& targets,
                                  const std::string& port_name) {
  // Starting from an array makes an empty target list serialize as [] and not as null.
  json subsets = json::array();
  for (const auto& [ip, port] : targets) {
    subsets.push_back(
        {{"addresses", json::array({{{"ip", ip}}})},
         {"ports", json::array({{{"name", port_name}, {"port", port}, {"protocol", "TCP"}}})}});
  }
  return {{"kind", "Endpoints"},
          {"apiVersion", "v1"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"subsets", subsets}};
}

json FakeApiServer::MakePod(const std::string& ns, const std::string& name,
                            const std::map<std::string, std::string>& labels,
                            const std::string& pod_ip, const std::string& phase) {
  json status = {{"phase", phase}};
  // Without an address the field is left out altogether, as for a pod that has not been given one
  // yet.
  if (!pod_ip.empty()) status["podIP"] = pod_ip;
  return {{"kind", "Pod"},
          {"apiVersion", "v1"},
          {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
          {"spec", {{"nodeName", "node-1"}}},
          {"status", status}};
}

// Allocatable is set below capacity (3900m against 4 CPUs, 15Gi against 16Gi), so a reader that
// mixes up the two gets a visibly different number.
json FakeApiServer::MakeNode(const std::string& name,
                             const std::map<std::string, std::string>& labels,
                             const std::string& internal_ip) {
  return {{"kind", "Node"},
          {"apiVersion", "v1"},
          {"metadata", {{"name", name}, {"labels", labels}}},
          {"status",
           {{"addresses", json::array({{{"type", "InternalIP"}, {"address", internal_ip}},
                                       {{"type", "Hostname"}, {"address", name}}})},
            {"capacity", {{"cpu", "4"}, {"memory", "16Gi"}, {"pods", "110"}}},
            {"allocatable", {{"cpu", "3900m"}, {"memory", "15Gi"}, {"pods", "110"}}},
            {"nodeInfo",
             {{"kernelVersion", "6.1.0"},
              {"osImage", "Debian GNU/Linux 12"},
              {"containerRuntimeVersion", "containerd://1.6.20"},
              {"kubeletVersion", "v1.29.0"},
              {"operatingSystem", "linux"},
              {"architecture", "amd64"}}}}}};
}

json FakeApiServer::MakeSecret(const std::string& ns, const std::string& name,
                               const std::map<std::string, std::string>& data) {
  json encoded = json::object();
  for (const auto& [k, v] : data) encoded[k] = Base64(v);
  return {{"kind", "Secret"},
          {"apiVersion", "v1"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"type", "Opaque"},
          {"data", encoded}};
}

void FakeApiServer::SetRecording(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  recording_ = on;
}

void FakeApiServer::ExpireHistory() {
  std::lock_guard<std::mutex> lock(mu_);
  history_.clear();
  // A watch from exactly this version is still valid, since Watch refuses only lower ones: at
  // version 105, 104 is gone and 105 opens.
  oldest_ = version_;
  // A counter, not a flag: each open watch compares it with the value it saw at its start, so one
  // call ends them all and nothing has to be reset.
  ++expiries_;
  changed_.notify_all();
}

void FakeApiServer::FailNextWatchWithGone() {
  std::lock_guard<std::mutex> lock(mu_);
  gone_next_watch_ = true;
}

void FakeApiServer::Bookmark(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  // Takes a version though no object changes, so the client can resume from a later point than its
  // last real event.
  ++version_;
  history_.push_back({version_, "BOOKMARK", kind,
                      {{"metadata", {{"resourceVersion", std::to_string(version_)}}}}});
  changed_.notify_all();
}

void FakeApiServer::FailPodLists(bool fail) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_pods_ = fail;
}

void FakeApiServer::StallPodLists(bool stall) {
  std::lock_guard<std::mutex> lock(mu_);
  stall_pods_ = stall;
  // Wakes the lists held in List, which recheck the flag.
  changed_.notify_all();
}

int FakeApiServer::StalledPodLists() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stalled_pod_lists_;
}

void FakeApiServer::SetMetrics(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  metrics_ = text;
}

int FakeApiServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

int FakeApiServer::Lists(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = lists_.find(kind);
  return it == lists_.end() ? 0 : it->second;
}

int FakeApiServer::OpenWatches() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_watches_;
}

bool FakeApiServer::WaitForWatches(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Watch notifies when it opens a stream. On a timeout the result is the condition as it stands
  // then.
  return changed_.wait_for(lock, limit, [&] { return open_watches_ >= n; });
}

// Takes no lock, so it can be called with or without mu_ held. The code goes into both the HTTP
// status and the body.
void FakeApiServer::Fail(ServerConn& conn, unsigned code, const std::string& reason,
                         const std::string& message) {
  json status = {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object()},
                 {"status", "Failure"}, {"message", message}, {"reason", reason},
                 {"code", code}};
  conn.Respond(code, "application/json", status.dump());
}

void FakeApiServer::Handle(const ServerRequest& req, ServerConn& conn) {
  {
    // The lock ends with this block because List, Watch and the lookup by name take the same mutex
    // again, and it is not recursive.
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the token check, so refused requests show up in Requests too.
    ++requests_[req.path];
    if (!token_.empty() && req.Header("authorization") != "Bearer " + token_) {
      return Fail(conn, 401, "Unauthorized", "Unauthorized");
    }
    if (req.path == "/metrics") {
      return conn.Respond(200, "text/plain; version=0.0.4; charset=utf-8", metrics_);
    }
  }
  if (req.method != "GET") return Fail(conn, 405, "MethodNotAllowed", "only GET is served");
  std::vector<std::string> p = Split(req.path);
  if (p.size() < 3 || p[0] != "api" || p[1] != "v1") {
    return Fail(conn, 404, "NotFound", "the server could not find the requested resource");
  }
  std::string ns;
  std::string kind;
  std::string name;
  if (p.size() == 7 && p[2] == "namespaces" && p[4] == "pods" && p[6] == "log") {
    return Log(p[3], p[5], req, conn);
  }
  if (p.size() == 7 && p[2] == "namespaces" && p[4] == "pods" && p[6] == "exec") {
    return Exec(req, conn);
  }
  // The number of parts decides the route: 3 is a collection across all namespaces, 5 a collection
  // in one namespace, 6 a named object. For example, "/api/v1/namespaces/default/pods/web" has 6
  // parts, with the namespace at 3, the kind at 4 and the name at 5.
  if (p.size() == 3) {
    kind = p[2];
  } else if (p.size() == 4 && p[2] == "nodes") {
    kind = p[2];
    name = p[3];
  } else if (p[2] == "namespaces" && (p.size() == 5 || p.size() == 6)) {
    ns = p[3];
    kind = p[4];
    if (p.size() == 6) name = p[5];
  } else {
    return Fail(conn, 404, "NotFound", "the server could not find the requested resource");
  }
  if (kind != "endpoints" && kind != "pods" && kind != "secrets" && kind != "nodes") {
    return Fail(conn, 404, "NotFound", "the server could not find the requested resource");
  }
  if (!name.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(Key{kind, ns, name});
    if (it == objects_.end()) {
      return Fail(conn, 404, "NotFound", kind + " \"" + name + "\" not found");
    }
    return conn.Respond(200, "application/json", it->second.dump());
  }
  if (req.Query("watch") == "1" || req.Query("watch") == "true") return Watch(kind, ns, req, conn);
  List(kind, ns, req, conn);
}

void FakeApiServer::List(const std::string& kind, const std::string& ns, const ServerRequest& req,
                         ServerConn& conn) {
  // Apart from the stall, the lock is held throughout, so the items and the resourceVersion
  // describe the same moment. A watch started from that version then continues exactly where the
  // list ended.
  std::unique_lock<std::mutex> lock(mu_);
  // Counted on arrival, so a list that is then stalled or failed is included.
  ++lists_[kind];
  if (kind == "pods" && stall_pods_) {
    ++stalled_pod_lists_;
    changed_.notify_all();
    std::stop_token stop = conn.stop_token();
    // The wait releases mu_, so the test can still change objects or clear the stall. The stop
    // token also ends it; otherwise a held list would keep its handler waiting after a stop is
    // requested.
    changed_.wait(lock, stop, [&] { return !stall_pods_; });
    --stalled_pod_lists_;
    if (stop.stop_requested()) return;
  }
  if (kind == "pods" && fail_pods_) return Fail(conn, 500, "InternalError", "etcd is down");
  json items = json::array();
  // The map is ordered by kind, namespace and name, which gives the pages a stable order.
  for (const auto& [key, object] : objects_) {
    if (std::get<0>(key) != kind || (!ns.empty() && std::get<1>(key) != ns)) continue;
    bool valid = true;
    if (req.HasQuery("labelSelector") &&
        !Matches(req.Query("labelSelector"), object["metadata"].value("labels", json::object()),
                 valid)) {
      // Only a selector the server does not take is an error; a valid one that does not match just
      // skips the object.
      if (!valid) return Fail(conn, 400, "BadRequest", "unsupported label selector");
      continue;
    }
    if (req.HasQuery("fieldSelector") &&
        !MatchesFields(req.Query("fieldSelector"), object, valid)) {
      if (!valid) return Fail(conn, 400, "BadRequest", "unsupported field selector");
      continue;
    }
    items.push_back(object);
  }
  json meta = {{"resourceVersion", std::to_string(version_)}};
  size_t limit = 0;
  size_t first = 0;
  try {
    if (!req.Query("limit").empty()) limit = std::stoul(req.Query("limit"));
    if (!req.Query("continue").empty()) first = std::stoul(req.Query("continue"));
  } catch (const std::exception&) {
    return Fail(conn, 400, "BadRequest", "invalid limit or continue");
  }
  // A position past the end gives an empty last page instead of an iterator out of range.
  if (first > items.size()) first = items.size();
  if (limit > 0 || first > 0) {
    // The continue token is the position of the next item after filtering. With 5 items and a
    // limit of 2 the pages start at 0, 2 and 4; the last ends at min(5, 6) = 5 and so carries no
    // token.
    size_t end = limit > 0 ? std::min(items.size(), first + limit) : items.size();
    json page(items.begin() + static_cast<std::ptrdiff_t>(first),
              items.begin() + static_cast<std::ptrdiff_t>(end));
    if (end < items.size()) meta["continue"] = std::to_string(end);
    items = std::move(page);
  }
  std::string list_kind = kind == "endpoints" ? "EndpointsList"
                          : kind == "pods"    ? "PodList"
                          : kind == "nodes"   ? "NodeList"
                                              : "SecretList";
  json list = {{"kind", list_kind},
               {"apiVersion", "v1"},
               {"metadata", meta},
               {"items", items}};
  conn.Respond(200, "application/json", list.dump());
}

void FakeApiServer::Watch(const std::string& kind, const std::string& ns, const ServerRequest& req,
                          ServerConn& conn) {
  // Sent as an event inside a stream that has already begun with status 200, where the HTTP status
  // can no longer report the error.
  const json gone = {{"type", "ERROR"},
                     {"object",
                      {{"kind", "Status"},
                       {"apiVersion", "v1"},
                       {"status", "Failure"},
                       {"message", "too old resource version"},
                       {"reason", "Expired"},
                       {"code", 410}}}};
  int64_t from = 0;
  // Without timeoutSeconds a watch ends after an hour.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  try {
    if (!req.Query("resourceVersion").empty()) from = std::stoll(req.Query("resourceVersion"));
    if (!req.Query("timeoutSeconds").empty()) {
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::seconds(std::stoll(req.Query("timeoutSeconds")));
    }
  } catch (const std::exception&) {
    return Fail(conn, 400, "BadRequest", "invalid resourceVersion or timeoutSeconds");
  }
  std::unique_lock<std::mutex> lock(mu_);
  // Checked before the stream starts, while a real HTTP 410 is still possible. The flag is cleared
  // at once, so it fails a single watch.
  if (gone_next_watch_) {
    gone_next_watch_ = false;
    lock.unlock();
    return Fail(conn, 410, "Expired", "too old resource version");
  }
  if (!conn.StartStream(200, "application/json")) return;
  if (from < oldest_) {
    lock.unlock();
    conn.Send(gone.dump() + "\n");
    return conn.Finish();
  }
  ++open_watches_;
  changed_.notify_all();
  // Read under the same lock as the check against oldest_, so no expiry can slip in between
  // unnoticed.
  int expiries = expiries_;
  std::stop_token stop = conn.stop_token();
  // A position in the whole history, not a version. The first pass therefore replays stored events
  // newer than `from`, and later passes look only at what was added.
  size_t next = 0;
  for (;;) {
    std::string batch;
    for (; next < history_.size(); ++next) {
      const Event& e = history_[next];
      // From version 101, events 102 and 103 are sent but 101 is not, as the client already has
      // it. Events of other kinds are passed over for good, because next still advances.
      if (e.version <= from || e.kind != kind) continue;
      if (!ns.empty() && e.object["metadata"].value("namespace", "") != ns) continue;
      batch += json{{"type", e.type}, {"object", e.object}}.dump() + "\n";
    }
    bool expired = expiries_ != expiries;
    if (!batch.empty() || expired) {
      // The batch is already text, so nothing refers into history_ while the lock is released.
      // Sending without it keeps a slow client from blocking Put and the other requests.
      lock.unlock();
      bool sent = conn.Send(batch) && (!expired || conn.Send(gone.dump() + "\n"));
      lock.lock();
      if (!sent || expired) break;
      // Events may have arrived during the send, so scan again before waiting.
      continue;
    }
    bool woke = changed_.wait_until(
        lock, stop, deadline, [&] { return next < history_.size() || expiries_ != expiries; });
    // False means the deadline passed or the server is stopping with nothing new to send; the
    // stream then ends normally.
    if (!woke) break;
  }
  --open_watches_;
  lock.unlock();
  conn.Finish();
}

}  // namespace tests::support::kube
