#include "node/nodeprobe/scraper/pods/pod_watcher.h"

#include <exception>
#include <new>

#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {

void PodWatcher::Dispatch(const SimplePodInfo& record) {
  std::lock_guard<std::mutex> lock(queue_mu_);
  Job job{record, {}};
  for (size_t index : EligibleContainers(record)) {
    const std::string& id = record.ContainerInfos[index].ContainerId;
    if (under_way_.contains(id)) continue;
    if (queue_.size() >= deps_.max_queued_pods) {
      util::Infof("executeInjection", "podName=%v, id=%v, skipped: %d pods wait for their commands",
                  record.Name, id, queue_.size());
      continue;
    }
    job.indices.push_back(index);
  }
  if (job.indices.empty()) return;
  for (size_t index : job.indices) under_way_.insert(record.ContainerInfos[index].ContainerId);
  queue_.push_back(std::move(job));
  queue_cv_.notify_all();
}

void PodWatcher::StoreAfterInjection(const SimplePodInfo& record) {
  std::lock_guard<std::mutex> lock(podsMapLock);
  auto it = podsMap.find(record.Uid);
  if (it == podsMap.end()) return;  // deleted meanwhile
  for (const SimpleContainerInfo& done : record.ContainerInfos) {
    if (!done.ExecProcessed) continue;
    for (SimpleContainerInfo& c : it->second.ContainerInfos) {
      if (c.ContainerId == done.ContainerId) c.ExecProcessed = true;
    }
  }
}

void PodWatcher::RunInjections(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(queue_mu_);
      running_ = false;
      queue_cv_.notify_all();
      if (!queue_cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
    }
    try {
      injector_.ExecuteInjection(job.record, job.indices);
      StoreAfterInjection(job.record);
    } catch (const std::bad_alloc&) {
      util::Errorf("executeInjection", "podName=%v: out of memory", job.record.Name);
    } catch (const std::exception& e) {
      util::Errorf("executeInjection", "podName=%v: %v", job.record.Name, e.what());
    }
    std::lock_guard<std::mutex> lock(queue_mu_);
    for (size_t index : job.indices) {
      under_way_.erase(job.record.ContainerInfos[index].ContainerId);
    }
  }
}

bool PodWatcher::WaitForInjections(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(queue_mu_);
  return queue_cv_.wait_for(lock, limit, [this] { return queue_.empty() && !running_; });
}

}  // namespace nodeprobe::pods
