/*
 * Brings up three local fake servers, loads them with one matching project, pod and token, and
 * then starts a thread that appends a pod log line about once a second. The servers are ready
 * before that thread starts, because it uses the API server. Environment() turns the servers'
 * ports into settings for the program under test, and Status() sums up what they have seen.
 */
#include "tests/support/podwatch_fixtures/fixtures.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tests::support::podwatch {

namespace {

using nlohmann::json;

// Seq(16, 0x20) gives the bytes 0x20 to 0x2f; the cast wraps values past 255 back to 0.
collector::Bytes Seq(size_t n, uint8_t first) {
  collector::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The namespace, pod and container names have to match those in the pod log calls below, and the
// node name matches NODE_NAME in Environment().
json DemoPod() {
  return json{
      {"metadata", {{"name", "demo"}, {"namespace", "default"}}},
      {"spec",
       {{"nodeName", kNode},
        {"containers", json::array({{{"name", "app"}, {"image", "busybox:stable"}}})}}},
      {"status",
       {{"phase", "Running"},
        {"containerStatuses",
         json::array({{{"name", "app"},
                       {"containerID", "containerd://fixture-app"},
                       {"imageID", "busybox@sha256:0"},
                       {"ready", true},
                       {"restartCount", 0},
                       {"state", {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}}}}})}}}};
}

}  // namespace

Fixtures::Fixtures(const std::string& account_dir) {
  collector::FakeCollector::Options o;
  o.project_key = Seq(16, 0);
  o.session_key = Seq(16, 0x20);
  o.pcode = kPcode;
  collector_ = std::make_unique<collector::FakeCollector>(o);
  api_ = std::make_unique<kube::FakeApiServer>(pki_);
  // The same token goes into the account file below, which is where a client picks it up.
  api_->RequireToken(kToken);
  api_->Put("pods", DemoPod());
  api_->SetPodLog("default", "demo", "app", "");
  confbase_ = std::make_unique<confbase::FakeConfbase>();
  confbase_->SetReply(confbase::FakeConfbase::MakeReply(true, {{{"default", kLicense}}}, 1));
  // Each temporary stream closes at the end of its statement, so the files are written out before
  // the constructor returns.
  std::ofstream(account_dir + "/token") << kToken;
  std::ofstream(account_dir + "/ca.crt") << pki_.ca_pem();
  writer_ = std::jthread([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    for (int n = 1; !stop.stop_requested(); ++n) {
      api_->AppendPodLog("default", "demo", "app", "fixture line " + std::to_string(n));
      std::unique_lock lock(mu);
      // Nothing notifies this variable and the predicate stays false, so the wait lasts the full
      // second unless a stop request cuts it short.
      cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
  });
}

// Assigning an empty jthread requests a stop and joins the old thread, so no append is under way
// when the servers are destroyed.
Fixtures::~Fixtures() { writer_ = std::jthread(); }

std::string Fixtures::Environment() const {
  std::ostringstream out;
  out << "QUORIX_LICENSE=" << kLicense << "\n"
      << "QUORIX_HOST=127.0.0.1\n"
      << "QUORIX_PORT=" << collector_->port() << "\n"
      << "QUORIX_CONFBASE_AGENT_HOST=127.0.0.1\n"
      << "QUORIX_CONFBASE_AGENT_PORT=" << confbase_->port() << "\n"
      << "KUBERNETES_SERVICE_HOST=127.0.0.1\n"
      << "KUBERNETES_SERVICE_PORT=" << api_->port() << "\n"
      << "NODE_NAME=" << kNode << "\n"
      << "logsink_enabled=true\n";
  return out.str();
}

std::string Fixtures::Status() const {
  std::ostringstream out;
  out << "collector: " << collector_->KeyRequests().size() << " key exchanges, "
      << collector_->FrameCount()
      << " frames; configuration service: " << confbase_->Requests().size()
      << " requests; Kubernetes API: " << api_->Requests("/api/v1/pods") << " pod lists, "
      << api_->OpenLogStreams() << " log streams open";
  return out.str();
}

}  // namespace tests::support::podwatch
