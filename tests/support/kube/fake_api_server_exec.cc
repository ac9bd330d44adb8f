/*
 * Answers the fake API server's exec calls over a WebSocket whose messages start with a channel
 * byte. Tests store a fixed script or a handler beforehand; Exec copies both under mu_, lets a
 * handler's result replace the script, and plays it: a refusal, or output followed by status and
 * close, or a hang until shutdown. The static builders produce JSON text fit for a script's
 * status.
 */
#include "tests/support/kube/fake_api_server.h"

#include <sstream>

namespace tests::support::kube {

using nlohmann::json;

namespace {

constexpr char kChannelProtocol[] = "v4.channel.k8s.io";

}  // namespace

void FakeApiServer::SetExecScript(ExecScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  exec_script_ = std::move(script);
}

void FakeApiServer::SetExecHandler(ExecHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  exec_handler_ = std::move(handler);
}

std::string FakeApiServer::ExecSuccess() {
  return json{{"metadata", json::object()}, {"status", "Success"}}.dump();
}

// The code appears in the message text and again, as a string, in details.causes: 7 gives one
// cause with reason "ExitCode" and message "7".
std::string FakeApiServer::ExecExitCode(int code) {
  return json{{"metadata", json::object()},
              {"status", "Failure"},
              {"message", "command terminated with non-zero exit code: error executing command, "
                          "exit code " + std::to_string(code)},
              {"reason", "NonZeroExitCode"},
              {"details", {{"causes", {{{"reason", "ExitCode"}, {"message", std::to_string(code)}}}}}}}
      .dump();
}

std::string FakeApiServer::ExecFailure(const std::string& message) {
  return json{{"metadata", json::object()},
              {"status", "Failure"},
              {"message", message},
              {"reason", "InternalError"}}
      .dump();
}

std::vector<std::string> FakeApiServer::ExecTargets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exec_targets_;
}

std::vector<std::pair<std::string, std::string>> FakeApiServer::LastExecHeaders() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exec_headers_;
}

void FakeApiServer::Exec(const ServerRequest& req, ServerConn& conn) {
  ExecScript script;
  ExecHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before any check, so refused calls show up too; targets accumulate, while headers
    // are those of the latest call.
    exec_targets_.push_back(req.target);
    exec_headers_ = req.headers;
    script = exec_script_;
    handler = exec_handler_;
  }
  if (handler) {
    ExecRequest asked;
    std::vector<std::string> parts;
    std::stringstream path(req.path);
    for (std::string item; std::getline(path, item, '/');) parts.push_back(item);
    // The leading slash yields an empty first part: /api/v1/namespaces/a/pods/b/exec puts a at
    // index 4 and b at index 6.
    if (parts.size() >= 7) {
      asked.ns = parts[4];
      asked.pod = parts[6];
    }
    asked.container = req.Query("container");
    for (const auto& [key, value] : req.query) {
      if (key == "command") asked.command.push_back(value);
    }
    // mu_ is not held here, so the handler may call methods that lock it.
    script = handler(asked);
  }
  // Must come before the upgrade, while an HTTP status can still be sent.
  if (script.refuse_with != 0) {
    return Fail(conn, script.refuse_with, "Forbidden", "pods \"x\" is forbidden: exec refused");
  }
  if (req.Header("sec-websocket-protocol").find(kChannelProtocol) == std::string::npos) {
    return Fail(conn, 400, "BadRequest", "no supported channel protocol was requested");
  }
  if (!conn.AcceptWebSocket(kChannelProtocol)) return;
  for (const auto& [channel, data] : script.output) {
    if (!conn.SendWebSocket(std::string(1, static_cast<char>(channel)) + data)) return;
  }
  if (script.hang) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is never true, so it takes a stop request to end the wait; neither status nor
    // close frame follows.
    changed_.wait(lock, conn.stop_token(), [] { return false; });
    return;
  }
  if (!script.status.empty() && !conn.SendWebSocket("\x03" + script.status)) return;
  conn.CloseWebSocket();
}

}  // namespace tests::support::kube
