#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/scraper/pods/injection.h"
#include "node/nodeprobe/scraper/pods/pod_info.h"
#include "node/nodeprobe/scraper/pods/processed_containers.h"
#include "platform/kube/objects.h"

namespace nodeprobe::pods {

struct PodWatcherDeps {
  std::string node_name;
  std::function<std::shared_ptr<const config::Config>()> config;
  std::function<base::Result<int64_t>(const std::string& id)> container_pid;
  std::function<void(const std::string& id)> remove_container_pid;
  std::function<base::Result<std::vector<int64_t>>(int64_t pid)> child_pids;
  InjectionDeps injection;  // its config is `config`
  size_t max_queued_pods = 1024;  // pods waiting for their agent commands
};

// The records of this node's pods (podsMap, by UID) and the ids of containers that had the
// agent command. Pod events are analysed on the caller's task; agent commands run on a task of
// their own, one pod at a time, so a slow command never holds podsMapLock or later events: a
// container whose command is under way, or has ended by the time it would be queued, is not
// handed over again, and the record's map entry is updated briefly afterwards (unless the pod
// was removed meanwhile).
// Thread-safe.
class PodWatcher {
 public:
  explicit PodWatcher(PodWatcherDeps deps);
  ~PodWatcher();
  PodWatcher(const PodWatcher&) = delete;
  PodWatcher& operator=(const PodWatcher&) = delete;

  // Add and update events; pods of other nodes, and unscheduled ones, are passed over.
  void PodEventHandler(const platform::kube::Pod& pod);
  void PodDeleteHandler(const platform::kube::Pod& pod);
  void ProcessPodsMap(const platform::kube::Pod& pod);
  // Fills ProcessPids of the record's running containers.
  void Process(SimplePodInfo& record) const;
  void RemovePodFromCache(const std::string& uid);
  // Forgets records and processed ids of pods and containers that `store` no longer holds.
  void SweepPodCaches(const std::vector<platform::kube::Pod>& store);
  // Sweeps `store()` every `period` on a task of its own until destruction; call once.
  void RunPodCacheSweeper(std::function<std::vector<platform::kube::Pod>()> store,
                          std::chrono::milliseconds period);

  std::optional<SimplePodInfo> Record(const std::string& uid) const;
  size_t Size() const;
  bool IsContainerProcessed(const std::string& id) const { return processed_.Contains(id); }
  // Waits until no agent command is queued or running; false on time-out.
  bool WaitForInjections(std::chrono::milliseconds limit) const;

 private:
  struct Job {
    SimplePodInfo record;
    std::vector<size_t> indices;
  };
  // Queues the record's eligible containers that are neither under way nor done by now.
  void Dispatch(const SimplePodInfo& record);
  void RunInjections(std::stop_token stop);
  void StoreAfterInjection(const SimplePodInfo& record);
  // Sets ExecProcessed of those containers in the pod's stored record, if it is still held.
  void MarkExecProcessed(const std::string& uid, const std::vector<std::string>& ids);

  PodWatcherDeps deps_;
  ProcessedContainers processed_;
  Injector injector_;

  mutable std::mutex podsMapLock;
  std::map<std::string, SimplePodInfo> podsMap;  // guarded by podsMapLock

  mutable std::mutex queue_mu_;
  mutable std::condition_variable_any queue_cv_;
  std::deque<Job> queue_;             // guarded by queue_mu_
  std::set<std::string> under_way_;   // container ids queued or running; guarded by queue_mu_
  bool running_ = false;              // guarded by queue_mu_

  std::mutex sweep_mu_;
  std::condition_variable_any sweep_cv_;
  std::jthread worker_;
  std::jthread sweeper_;
};

}  // namespace nodeprobe::pods
