/*
 * Turns pod events into records of this node's pods and keeps them in step with the cluster. An
 * event builds a record, adds the PIDs, stores it under podsMapLock and, if the configuration asks
 * for it, hands it to the worker for the agent commands. Deletes and the periodic sweep drop
 * records and processed ids again. PID lookups and callbacks run without podsMapLock held, so a
 * slow runtime does not block readers of the map.
 */
#include "node/nodeprobe/scraper/pods/pod_watcher.h"

#include <exception>
#include <new>

#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {
namespace {

using platform::kube::ContainerStatus;
using platform::kube::Pod;

// An injection config that is already set wins; otherwise the injector reads the same one as the
// watcher.
PodWatcherDeps WithSharedConfig(PodWatcherDeps deps) {
  if (!deps.injection.config) deps.injection.config = deps.config;
  return deps;
}

void AddLiveIds(const std::vector<ContainerStatus>& statuses, std::set<std::string>& live) {
  for (const ContainerStatus& st : statuses) {
    std::string id = LiveContainerId(st.container_id);
    if (!id.empty()) live.insert(std::move(id));
  }
}

}  // namespace

PodWatcher::PodWatcher(PodWatcherDeps deps)
    : deps_(WithSharedConfig(std::move(deps))), injector_(deps_.injection, processed_) {
  // Started in the body, when every member the worker uses has been constructed.
  worker_ = std::jthread([this](std::stop_token stop) { RunInjections(stop); });
}

// Asks both tasks to stop before either is joined. The joins come from the members' own
// destructors, and as the threads are declared last, the queue, map and locks they use still exist
// then.
PodWatcher::~PodWatcher() {
  sweeper_.request_stop();
  worker_.request_stop();
}

void PodWatcher::PodEventHandler(const Pod& pod) {
  // The empty check matters when the probe's own node name is empty too, as an unscheduled pod
  // would then compare equal.
  if (pod.spec.node_name.empty() || pod.spec.node_name != deps_.node_name) {
    util::Debugf("nodeprobe", "pod.Spec.NodeName=%v, nodename(env)=%v", pod.spec.node_name,
                 deps_.node_name);
    return;
  }
  util::Debugln("nodeprobe", "podEventHandler Start");
  ProcessPodsMap(pod);
}

void PodWatcher::ProcessPodsMap(const Pod& pod) {
  SimplePodInfo record =
      CreateSimplePodInfo(pod, [this](const std::string& id) { return processed_.Contains(id); });
  Process(record);
  const bool inject =
      record.ContainsApmAgent && deps_.config()->InjectContainerIdToApmAgentEnabled;
  {
    // Stored first, so that the update after the agent commands finds the record.
    std::lock_guard<std::mutex> lock(podsMapLock);
    podsMap[record.Uid] = record;
  }
  if (inject) {
    util::Debugf("nodeprobe", "podInfo.ContainsApmAgent=%v, InjectContainerIdToApmAgentEnabled=%v",
                 record.ContainsApmAgent, true);
    Dispatch(record);
  }
}

void PodWatcher::Process(SimplePodInfo& record) const {
  for (SimpleContainerInfo& c : record.ContainerInfos) {
    if (c.ContainerId.empty() || c.ContainerState != "Running") continue;
    base::Result<int64_t> pid = deps_.container_pid(c.ContainerId);
    if (!pid.ok()) {
      util::Errorf("process", "GetContainerPidErr=%v", pid.error().Text());
      continue;
    }
    base::Result<std::vector<int64_t>> children = deps_.child_pids(*pid);
    if (!children.ok()) {
      util::Errorf("process", "GetContainerFindChildPidErr=%v", children.error().Text());
    } else {
      c.ProcessPids = std::move(*children);
    }
    // Added last, and even when the child lookup failed: PID 103 with child 7 gives 7, 103.
    c.ProcessPids.push_back(*pid);
  }
}

void PodWatcher::PodDeleteHandler(const Pod& pod) {
  if (pod.spec.node_name != deps_.node_name) return;
  util::Debugf("nodeprobe", "podDeleteHandler pod=%v/%v uid=%v", pod.metadata.namespace_,
               pod.metadata.name, pod.metadata.uid);
  RemovePodFromCache(pod.metadata.uid);
}

void PodWatcher::RemovePodFromCache(const std::string& uid) {
  std::optional<SimplePodInfo> record;
  {
    std::lock_guard<std::mutex> lock(podsMapLock);
    auto it = podsMap.find(uid);
    if (it == podsMap.end()) return;
    record = std::move(it->second);
    podsMap.erase(it);
  }
  for (const SimpleContainerInfo& c : record->ContainerInfos) {
    if (c.ContainerId.empty()) continue;
    processed_.Erase(c.ContainerId);
    deps_.remove_container_pid(c.ContainerId);
  }
}

void PodWatcher::SweepPodCaches(const std::vector<Pod>& store) {
  std::set<std::string> live_pods;
  std::set<std::string> live_ids;
  for (const Pod& pod : store) {
    // Ids of pods on other nodes are not collected, so their processed marks go as well.
    if (pod.spec.node_name != deps_.node_name) continue;
    live_pods.insert(pod.metadata.uid);
    AddLiveIds(pod.status.container_statuses, live_ids);
    AddLiveIds(pod.status.init_container_statuses, live_ids);
    AddLiveIds(pod.status.ephemeral_container_statuses, live_ids);
  }
  size_t removed = 0;
  {
    std::lock_guard<std::mutex> lock(podsMapLock);
    removed = std::erase_if(podsMap, [&](const auto& entry) {
      return !live_pods.contains(entry.first);
    });
  }
  // Decided by container id alone: a restarted container has a new id, so the old one goes even
  // though its pod stays.
  processed_.RetainOnly(live_ids);
  if (removed > 0) {
    util::Infof("nodeprobe", "sweepPodCaches removed %d stale pod entries, live pods=%d", removed,
                live_pods.size());
  }
}

void PodWatcher::RunPodCacheSweeper(std::function<std::vector<Pod>()> store,
                                    std::chrono::milliseconds period) {
  sweeper_ = std::jthread([this, store = std::move(store), period](std::stop_token stop) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(sweep_mu_);
        // The predicate stays false, so the wait ends after a full period or on a stop request;
        // the first sweep thus comes one period after the start.
        sweep_cv_.wait_for(lock, stop, period, [] { return false; });
      }
      if (stop.stop_requested()) return;
      // A failed sweep is logged and tried again after the next period; an exception leaving the
      // thread would end the process.
      try {
        SweepPodCaches(store());
      } catch (const std::bad_alloc&) {
        util::Errorln("nodeprobe", "sweepPodCaches: out of memory");
      } catch (const std::exception& e) {
        util::Errorf("nodeprobe", "sweepPodCaches: %v", e.what());
      }
    }
  });
}

std::optional<SimplePodInfo> PodWatcher::Record(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(podsMapLock);
  auto it = podsMap.find(uid);
  if (it == podsMap.end()) return std::nullopt;
  return it->second;
}

size_t PodWatcher::Size() const {
  std::lock_guard<std::mutex> lock(podsMapLock);
  return podsMap.size();
}

}  // namespace nodeprobe::pods
