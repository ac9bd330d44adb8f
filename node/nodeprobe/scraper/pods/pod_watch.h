#pragma once

#include <chrono>
#include <memory>

#include "node/nodeprobe/scraper/pods/pod_watcher.h"
#include "platform/kube/client.h"
#include "platform/kube/pod_informer.h"

namespace nodeprobe::pods {

struct PodWatchOptions {
  std::chrono::milliseconds sweep_period{std::chrono::minutes(10)};
  platform::kube::InformerOptions informer;
};

// A pod watcher fed by an informer over all pods of the cluster, with its cache sweeper. The
// destructor stops the informer before the watcher.
// Thread-safe.
class PodWatch {
 public:
  // `client` must outlive the watch.
  PodWatch(const platform::kube::Client& client, PodWatcherDeps deps, PodWatchOptions options = {});
  PodWatch(const PodWatch&) = delete;
  PodWatch& operator=(const PodWatch&) = delete;

  // Starts the informer, waits until its first full list has been handled (or `sync_limit`
  // passed), then starts the sweeper. Call once.
  void Start(std::chrono::milliseconds sync_limit);

  PodWatcher& watcher() { return watcher_; }

 private:
  PodWatchOptions options_;
  PodWatcher watcher_;
  platform::kube::PodInformer informer_;
};

// The watcher's collaborators in the running probe: NODE_NAME, GetConfig, the PID cache,
// FindChildPIDs, the agent-path lookups and the agent command over the pod exec API with the
// in-cluster configuration and a limit of kAgentCommandLimit.
PodWatcherDeps DefaultPodWatcherDeps();

// Starts the pod watcher of the process and returns once its first full pod list has arrived;
// without a Kubernetes client it logs the error and returns, and the probe runs without it.
void RunPodInformer();

}  // namespace nodeprobe::pods
