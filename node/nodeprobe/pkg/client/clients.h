#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/containerd/client.h"
#include "platform/docker/client.h"
#include "platform/kube/client.h"

namespace nodeprobe::client {

// A container found by LoadContainerD: the client that found it and the namespace it lives
// in, for every further call about it.
struct LoadedContainer {
  std::shared_ptr<platform::containerd::Client> client;
  std::string ns;
  platform::containerd::Container container;
};

// The process-wide containerd client, connected on first use to "/run/containerd/containerd.sock"
// with the daemon's namespaces listed once; a failed connect stores nothing. Thread-safe.
[[nodiscard]] base::Result<std::shared_ptr<platform::containerd::Client>> GetContainerdClient();

// The container `id` from the first namespace that holds it. With no namespace known, or when
// the last namespace's failure is a lost connection, the client is dropped so that the next call
// connects again. When no namespace holds it and one of them did not answer in time, the answer
// is that call's deadline error, not "container <id> not found". Thread-safe.
[[nodiscard]] base::Result<LoadedContainer> LoadContainerD(const std::string& id);

// The process-wide Docker Engine client (API version "1.40"), kept for the life of the
// process. Thread-safe.
[[nodiscard]] base::Result<std::shared_ptr<const platform::docker::Client>> GetDockerClient();

// The process-wide Kubernetes client: in-cluster first, else `kube_master_url` and
// `kube_config_path` as configured now; the first success is kept. Thread-safe.
[[nodiscard]] base::Result<std::shared_ptr<const platform::kube::Client>> GetKubernetesClient();

// Whether a containerd failure means the connection is gone.
bool IsGrpcConnectionError(const base::Error& error);

// Tests point the clients at their own daemons and drop what is held. Thread-safe.
void SetSocketsForTest(const std::string& containerd_socket, const std::string& docker_socket);
void SetKubernetesClientForTest(std::shared_ptr<const platform::kube::Client> client);

}  // namespace nodeprobe::client
