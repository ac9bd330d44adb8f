#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/kube/test_pki.h"
#include "tests/support/kube/tls_server.h"

namespace tests::support::kube {

// A fake Kubernetes API server over TLS on loopback, serving what the probes read:
//   GET /api/v1/endpoints, /api/v1/namespaces/{ns}/endpoints   list, or watch with ?watch=1
//   GET /api/v1/namespaces/{ns}/pods?labelSelector=k=v,...     list (also /api/v1/pods), with
//       fieldSelector=spec.nodeName=<node> (or metadata.name, metadata.namespace)
//   GET /api/v1/namespaces/{ns}/pods/{name}/log?container=...    the stored log of a container:
//       tailLines, limitBytes, sinceSeconds, sinceTime, timestamps, follow
//   GET /api/v1/nodes (labelSelector, fieldSelector=metadata.name=...), /api/v1/nodes/{name}
//   GET /api/v1/namespaces/{ns}/secrets/{name}
//   GET /api/v1/namespaces/{ns}/pods/{name}/exec?container=..&command=..   WebSocket upgrade to
//       v4.channel.k8s.io, answered with the ExecScript
//   GET /metrics                                               the text given to SetMetrics
// Lists honour "limit" and "continue" (the token names the next item). Objects carry resource
// versions from one counter. A watch sends the events after the
// version asked for as JSON lines; ExpireHistory makes older versions "410 Gone". Every
// request must carry "Authorization: Bearer <token>" when a token is required.
// Thread-safe.
class FakeApiServer {
 public:
  explicit FakeApiServer(const TestPki& pki, const std::string& address = "127.0.0.1");
  ~FakeApiServer();

  std::string Url() const { return server_->Url(); }
  uint16_t port() const { return server_->port(); }

  // Empty accepts requests without a token.
  void RequireToken(const std::string& token);

  // Stores an object of kind "endpoints", "pods", "secrets" or "nodes" (namespace and name from its
  // metadata), as an ADDED or MODIFIED event.
  void Put(const std::string& kind, nlohmann::json object);
  void Delete(const std::string& kind, const std::string& ns, const std::string& name);
  // Endpoints "name" in "ns" with one subset per entry of (ip, port), ports named port_name.
  static nlohmann::json MakeEndpoints(const std::string& ns, const std::string& name,
                                      const std::vector<std::pair<std::string, int>>& targets,
                                      const std::string& port_name = "https");
  static nlohmann::json MakePod(const std::string& ns, const std::string& name,
                                const std::map<std::string, std::string>& labels,
                                const std::string& pod_ip, const std::string& phase = "Running");
  static nlohmann::json MakeNode(const std::string& name,
                                 const std::map<std::string, std::string>& labels = {},
                                 const std::string& internal_ip = "10.0.0.1");
  // A Secret whose data values are given raw (they are base64-encoded here).
  static nlohmann::json MakeSecret(const std::string& ns, const std::string& name,
                                   const std::map<std::string, std::string>& data);

  // While off, Put and Delete change the objects without events, as if the history had been
  // compacted meanwhile; follow with ExpireHistory.
  void SetRecording(bool on);
  // Forgets the event history: open watches get an ERROR event with code 410 and end, and a
  // watch from an older version gets the same at once.
  void ExpireHistory();
  // The next watch request is answered with HTTP status 410 and a Status object.
  void FailNextWatchWithGone();
  // A BOOKMARK event for watches of `kind`: a bare object carrying the next resource version.
  void Bookmark(const std::string& kind);
  // Pod lists answer 500 while set.
  void FailPodLists(bool fail);
  // While set, pod lists are held unanswered (until it is cleared or the server stops), as by
  // an API server that hangs; StalledPodLists counts those held now.
  void StallPodLists(bool stall);
  int StalledPodLists() const;
  void SetMetrics(const std::string& text);

  // The log of a container: each line of `text` (which should end with a line end) stored with
  // the time of the call as its timestamp, replacing what was stored.
  void SetPodLog(const std::string& ns, const std::string& pod, const std::string& container,
                 const std::string& text);
  // Appends one line (without its line end) and sends it to the streams that follow the log.
  void AppendPodLog(const std::string& ns, const std::string& pod, const std::string& container,
                    const std::string& line);
  // While paused, following streams send nothing (lines are still stored).
  void PausePodLogs(bool paused);
  // Following streams send the first `keep_bytes` of their next unsent line, then drop the
  // connection without ending the answer.
  void BreakPodLogStreams(size_t keep_bytes);
  // Following streams end their answers properly.
  void EndPodLogStreams();
  int OpenLogStreams() const;
  bool WaitForLogStreams(int n, std::chrono::milliseconds limit) const;
  // The RFC 3339 timestamp (nanoseconds) of stored line `index` of the log.
  std::string PodLogTime(const std::string& ns, const std::string& pod,
                         const std::string& container, size_t index) const;

  // Requests seen for the path (without the query).
  int Requests(const std::string& path) const;
  // List requests (pages included) of a kind.
  int Lists(const std::string& kind) const;
  int OpenWatches() const;
  // Waits until at least n watches are open.
  bool WaitForWatches(int n, std::chrono::milliseconds limit) const;

  // What exec requests are answered with: messages on channel 1 (stdout) or 2 (stderr), then
  // the Status object on channel 3 unless `status` is empty, then a normal close.
  struct ExecScript {
    std::vector<std::pair<int, std::string>> output;
    std::string status = ExecSuccess();
    bool hang = false;         // after the output, send nothing until the server stops
    unsigned refuse_with = 0;  // answer the upgrade with this status and a Status object
  };
  void SetExecScript(ExecScript script);
  // Answers each exec request with what the handler returns for it, in place of the script: a
  // test runs the command in a real container this way.
  struct ExecRequest {
    std::string ns;
    std::string pod;
    std::string container;
    std::vector<std::string> command;
  };
  using ExecHandler = std::function<ExecScript(const ExecRequest&)>;
  void SetExecHandler(ExecHandler handler);
  // The channel-3 Status texts: success, a non-zero exit code, and another failure.
  static std::string ExecSuccess();
  static std::string ExecExitCode(int code);
  static std::string ExecFailure(const std::string& message);
  // The targets (path and query as sent) of the exec requests so far, and their headers.
  std::vector<std::string> ExecTargets() const;
  std::vector<std::pair<std::string, std::string>> LastExecHeaders() const;

 private:
  struct Event {
    int64_t version;
    std::string type;
    std::string kind;
    nlohmann::json object;
  };
  using Key = std::tuple<std::string, std::string, std::string>;  // kind, namespace, name
  struct LogLine {
    int64_t unix_nanos;
    std::string text;
  };
  using LogKey = std::tuple<std::string, std::string, std::string>;  // ns, pod, container

  void Handle(const ServerRequest& req, ServerConn& conn);
  void List(const std::string& kind, const std::string& ns, const ServerRequest& req,
            ServerConn& conn);
  void Watch(const std::string& kind, const std::string& ns, const ServerRequest& req,
             ServerConn& conn);
  void Log(const std::string& ns, const std::string& pod, const ServerRequest& req,
           ServerConn& conn);
  void FollowLog(const LogKey& key, size_t next, bool timestamps, ServerConn& conn);
  void Exec(const ServerRequest& req, ServerConn& conn);
  static void Fail(ServerConn& conn, unsigned code, const std::string& reason,
                   const std::string& message);

  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  std::string token_;                            // guarded by mu_
  std::map<Key, nlohmann::json> objects_;        // guarded by mu_
  std::vector<Event> history_;                   // guarded by mu_
  int64_t version_ = 100;                        // guarded by mu_
  int64_t oldest_ = 0;                           // guarded by mu_; versions below it are gone
  int expiries_ = 0;                             // guarded by mu_
  bool gone_next_watch_ = false;                 // guarded by mu_
  bool fail_pods_ = false;                       // guarded by mu_
  bool stall_pods_ = false;                      // guarded by mu_
  int stalled_pod_lists_ = 0;                    // guarded by mu_
  bool recording_ = true;                        // guarded by mu_
  std::string metrics_;                          // guarded by mu_
  std::map<std::string, int> requests_;          // guarded by mu_
  std::map<std::string, int> lists_;             // guarded by mu_
  int open_watches_ = 0;                         // guarded by mu_
  std::map<LogKey, std::vector<LogLine>> logs_;  // guarded by mu_
  bool logs_paused_ = false;                     // guarded by mu_
  int log_breaks_ = 0;                           // guarded by mu_
  size_t log_break_keep_ = 0;                    // guarded by mu_
  int log_ends_ = 0;                             // guarded by mu_
  int open_log_streams_ = 0;                     // guarded by mu_
  ExecScript exec_script_;                       // guarded by mu_
  ExecHandler exec_handler_;                     // guarded by mu_
  std::vector<std::string> exec_targets_;        // guarded by mu_
  std::vector<std::pair<std::string, std::string>> exec_headers_;  // guarded by mu_
  std::unique_ptr<TlsServer> server_;            // last: stops before the state above goes
};

}  // namespace tests::support::kube
