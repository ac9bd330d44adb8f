/*
 * Holds the process's shared containerd, Docker and Kubernetes clients, each created on first use
 * and then handed out again. One mutex guards the sockets, the containerd and Docker clients and
 * the namespace list, while the Kubernetes client sits in an atomic pointer. Container lookup
 * copies what it needs under the lock and makes its calls without it. When the containerd
 * connection proves unusable, the client and its namespaces are dropped together, so the next
 * request connects afresh.
 */
#include "node/nodeprobe/pkg/client/clients.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::client {
namespace {

using base::Error;
using base::Result;

struct State {
  std::mutex mu;
  std::string containerd_socket = "/run/containerd/containerd.sock";  // guarded by mu
  std::string docker_socket = "/var/run/docker.sock";                 // guarded by mu
  std::shared_ptr<platform::containerd::Client> containerd;           // guarded by mu
  std::vector<std::string> namespaces;                                // guarded by mu
  std::shared_ptr<const platform::docker::Client> docker;             // guarded by mu
  std::atomic<std::shared_ptr<const platform::kube::Client>> kube;
};

// The state is never deleted, so no destructor takes it away from threads still running at process
// exit.
State& S() {
  static State* state = new State();
  return *state;
}

// Takes the mutex itself and must not be called with it held, since std::mutex is not recursive.
// Callers that still hold the shared pointer keep a valid object, but a closed one.
void ResetContainerdClient() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.containerd) return;
  s.containerd->Close();
  s.containerd.reset();
  s.namespaces.clear();
}

}  // namespace

bool IsGrpcConnectionError(const Error& error) {
  return platform::containerd::IsConnectionError(error);
}

Result<std::shared_ptr<platform::containerd::Client>> GetContainerdClient() {
  State& s = S();
  // Held through the connect and the listing, so concurrent first callers wait and then share one
  // connection.
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.containerd) return s.containerd;
  Result<std::shared_ptr<platform::containerd::Client>> c =
      platform::containerd::Client::Connect(s.containerd_socket);
  if (!c.ok()) return c.error();
  s.containerd = *c;
  Result<std::vector<std::string>> names = s.containerd->ListNamespaces();
  // A failed listing is not reported here. The list stays empty, which LoadContainerD takes as a
  // reason to reset the client.
  if (names.ok()) s.namespaces = std::move(*names);
  return s.containerd;
}

Result<LoadedContainer> LoadContainerD(const std::string& id) {
  Result<std::shared_ptr<platform::containerd::Client>> got = GetContainerdClient();
  if (!got.ok()) return got.error();
  std::shared_ptr<platform::containerd::Client> c;
  std::vector<std::string> namespaces;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Another thread may have reset the client since GetContainerdClient released the lock. In
    // that case the pointer from that call is used, and the namespace list, cleared in the same
    // step, is empty.
    c = S().containerd ? S().containerd : *got;
    namespaces = S().namespaces;
  }
  if (namespaces.empty()) {
    util::Errorln("containerdClient", "no containerd namespaces available, resetting client");
    ResetContainerdClient();
    return Error("no containerd namespaces available, retrying on next request");
  }
  std::optional<Error> last;
  std::optional<Error> deadline;
  for (const std::string& ns : namespaces) {
    Result<platform::containerd::Container> found = c->GetContainer(ns, id);
    if (found.ok()) return LoadedContainer{c, ns, std::move(*found)};
    last = found.error();
    // Remembered apart from `last`, because a later namespace may overwrite that. If the first of
    // two times out and the second reports not found, the caller gets the timeout.
    if (last->Text().starts_with("rpc error: code = DeadlineExceeded ")) deadline = last;
  }
  // The list was not empty, so the loop ran at least once and `last` has a value.
  if (IsGrpcConnectionError(*last)) {
    util::Errorf("containerdClient", "gRPC connection error detected, resetting client: %v",
                 last->Text());
    ResetContainerdClient();
    return Error("containerd connection lost, retrying on next request: " + last->Text());
  }
  // A namespace that did not answer in time may hold the container: a stalled daemon is not a
  // missing container.
  if (deadline) return *deadline;
  return Error("container " + id + " not found");
}

Result<std::shared_ptr<const platform::docker::Client>> GetDockerClient() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.docker) {
    platform::docker::ClientOptions options;
    options.socket_path = s.docker_socket;
    options.api_version = "1.40";
    s.docker = std::make_shared<const platform::docker::Client>(options);
  }
  return s.docker;
}

Result<std::shared_ptr<const platform::kube::Client>> GetKubernetesClient() {
  State& s = S();
  // The lock is not taken here, so two first callers may each build a client. Both get a working
  // one, and the later store is what further calls receive.
  if (auto held = s.kube.load()) return held;
  Result<platform::kube::Config> config =
      platform::kube::InClusterConfig(platform::kube::InClusterSource::FromEnvironment());
  if (!config.ok()) {
    std::shared_ptr<const config::Config> conf = config::GetConfig();
    // The configuration is read anew on each attempt and a failure stores nothing, so corrected
    // settings take effect on the next call.
    config = platform::kube::ConfigFromFlags(conf->KubeMasterUrl, conf->KubeConfigPath);
    if (!config.ok()) {
      util::Debugf("nodeprobe", "error getting out-of-cluster config: %v\n", config.error().Text());
      return config.error();
    }
  }
  // Each call has 10 s; the log route bounds its whole answer on its own.
  platform::kube::ClientOptions options;
  options.time_limit = std::chrono::seconds(10);
  Result<std::unique_ptr<platform::kube::Client>> created =
      platform::kube::Client::Create(*config, options);
  if (!created.ok()) {
    util::Debugf("nodeprobe", "NewForConfigError: %v\n", created.error().Text());
    return created.error();
  }
  util::Infoln("nodeprobe", "success load client");
  std::shared_ptr<const platform::kube::Client> client = std::move(*created);
  s.kube.store(client);
  return client;
}

void SetSocketsForTest(const std::string& containerd_socket, const std::string& docker_socket) {
  // Must come before the lock below, since the reset takes the same mutex.
  ResetContainerdClient();
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.containerd_socket = containerd_socket;
  s.docker_socket = docker_socket;
  s.docker.reset();
}

void SetKubernetesClientForTest(std::shared_ptr<const platform::kube::Client> client) {
  // Storing a null pointer makes the next GetKubernetesClient build a client from the
  // configuration again.
  S().kube.store(std::move(client));
}

}  // namespace nodeprobe::client
