/*
 * Hands agent commands from the event's task to the worker and carries their outcome back into the
 * stored records. Dispatch queues a copy of the record, RunInjections takes one job at a time and
 * runs it without a lock, and then the result is marked in podsMap. queue_mu_ guards the queue,
 * the ids under way and running_, and it is not held while podsMapLock is taken.
 */
#include "node/nodeprobe/scraper/pods/pod_watcher.h"

#include <algorithm>
#include <exception>
#include <new>

#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {

void PodWatcher::Dispatch(const SimplePodInfo& record) {
  std::vector<std::string> done_meanwhile;
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    Job job{record, {}};
    for (size_t index : EligibleContainers(record)) {
      const std::string& id = record.ContainerInfos[index].ContainerId;
      if (under_way_.contains(id)) continue;
      // The record was built before its PID lookups; a command that ended since then has
      // marked the id done before leaving under_way_, so this look-up under queue_mu_ sees it.
      if (processed_.Contains(id)) {
        done_meanwhile.push_back(id);
        continue;
      }
      // The limit counts waiting pods, not containers. A container skipped here is neither under
      // way nor processed, so a later event of its pod can offer it again.
      if (queue_.size() >= deps_.max_queued_pods) {
        util::Infof("executeInjection",
                    "podName=%v, id=%v, skipped: %d pods wait for their commands", record.Name,
                    id, queue_.size());
        continue;
      }
      job.indices.push_back(index);
    }
    if (!job.indices.empty()) {
      for (size_t index : job.indices) {
        under_way_.insert(record.ContainerInfos[index].ContainerId);
      }
      queue_.push_back(std::move(job));
      queue_cv_.notify_all();
    }
  }
  if (!done_meanwhile.empty()) MarkExecProcessed(record.Uid, done_meanwhile);
}

void PodWatcher::MarkExecProcessed(const std::string& uid, const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(podsMapLock);
  auto it = podsMap.find(uid);
  if (it == podsMap.end()) return;  // deleted meanwhile
  for (SimpleContainerInfo& c : it->second.ContainerInfos) {
    if (std::find(ids.begin(), ids.end(), c.ContainerId) != ids.end()) c.ExecProcessed = true;
  }
}

// Only the ids are carried over, not the record: an update may have stored a newer one while the
// command ran.
void PodWatcher::StoreAfterInjection(const SimplePodInfo& record) {
  std::vector<std::string> done;
  for (const SimpleContainerInfo& c : record.ContainerInfos) {
    if (c.ExecProcessed) done.push_back(c.ContainerId);
  }
  if (!done.empty()) MarkExecProcessed(record.Uid, done);
}

void PodWatcher::RunInjections(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(queue_mu_);
      running_ = false;
      queue_cv_.notify_all();
      // After a stop request the wait still returns true while jobs are queued, so the loop ends
      // on an empty queue.
      if (!queue_cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so WaitForInjections can't see an idle queue while a
      // job is in hand.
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
    // Reached after a logged failure too; an id left here would keep its container from being
    // queued again.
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
