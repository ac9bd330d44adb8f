/*
 * Answers restart counts from a map of container ids that is refilled by listing the node's pods.
 * A call first tries the map under a shared lock; on a miss or an old map, one caller does the
 * listing while others needing it wait and share its outcome. The map and its time sit under mu_,
 * the refresh state under refresh_mu_, and neither is held during the slow listing.
 */
#include "node/nodeprobe/pkg/cgroup/restart_count.h"

#include <cstdlib>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/tools/osinfo/clock.h"

namespace nodeprobe::cgroup {
namespace {

using base::Error;
using base::Result;

// Seconds; an age of exactly 60 already counts as old.
constexpr int64_t kMaxAge = 60;

}  // namespace

std::string StatusContainerId(std::string_view container_id) {
  size_t first = container_id.find("//");
  if (first == std::string_view::npos) return std::string(container_id);
  std::string_view rest = container_id.substr(first + 2);
  return std::string(rest.substr(0, rest.find("//")));
}

Result<std::vector<platform::kube::Pod>> ListNodePods() {
  Result<std::shared_ptr<const platform::kube::Client>> kube = client::GetKubernetesClient();
  if (!kube.ok()) return kube.error();
  const char* node = std::getenv("NODE_NAME");
  // An unset NODE_NAME becomes an empty text, because appending a null pointer to a string is
  // undefined.
  Result<platform::kube::List<platform::kube::Pod>> pods =
      (*kube)->ListPods("", "", std::string("spec.nodeName=") + (node ? node : ""));
  if (!pods.ok()) return pods.error();
  return std::move(pods->items);
}

RestartCountCache::RestartCountCache(PodLister lister, SecondsClock clock)
    : lister_(std::move(lister)), clock_(std::move(clock)) {}

std::optional<RestartInfo> RestartCountCache::Fresh(const std::string& id, int64_t now) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || now - last_update_ >= kMaxAge) return std::nullopt;
  return it->second;
}

Result<RestartInfo> RestartCountCache::Get(const std::string& id) {
  // Read before the listing, so the age of the entries counts from when the request began, not
  // from when it ended.
  const int64_t now = clock_();
  if (std::optional<RestartInfo> hit = Fresh(id, now)) return *hit;
  {
    std::unique_lock<std::mutex> lock(refresh_mu_);
    if (refreshing_) {
      // Another caller is refreshing: its list serves this call too.
      uint64_t seen = refreshes_;
      // Waits on the counter and not on refreshing_: another refresh may have started before this
      // thread wakes, and the flag would then be true again although the awaited one had finished.
      refresh_done_.wait(lock, [&] { return refreshes_ != seen; });
      if (last_failure_) return *last_failure_;
      lock.unlock();
      return Lookup(id);
    }
    refreshing_ = true;
  }
  Result<std::vector<platform::kube::Pod>> pods = List();
  // A failed listing changes neither the entries nor last_update_, so an old map stays old and the
  // next call lists again.
  if (pods.ok()) {
    std::unique_lock<std::shared_mutex> write(mu_);
    for (const platform::kube::Pod& pod : *pods) {
      for (const platform::kube::ContainerStatus& cs : pod.status.container_statuses) {
        entries_[StatusContainerId(cs.container_id)] = {cs.restart_count, cs.name};
      }
    }
    last_update_ = now;
  }
  {
    // Has to run after a failure too: with refreshing_ left set, every later miss would wait for a
    // refresh that never ends.
    std::lock_guard<std::mutex> lock(refresh_mu_);
    refreshing_ = false;
    ++refreshes_;
    last_failure_.reset();
    if (!pods.ok()) last_failure_ = pods.error();
  }
  refresh_done_.notify_all();
  if (!pods.ok()) return pods.error();
  return Lookup(id);
}

// Ignores the age, so a container missing from the newest list is still found through its earlier
// entry.
Result<RestartInfo> RestartCountCache::Lookup(const std::string& id) const {
  std::shared_lock<std::shared_mutex> read(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) return it->second;
  return Error("container " + id + " not found");
}

// Turns an exception into an error so that Get still reaches the step that clears refreshing_ and
// wakes the waiters.
Result<std::vector<platform::kube::Pod>> RestartCountCache::List() const {
  try {
    return lister_();
  } catch (const std::exception& e) {
    return Error(std::string("listing the pods failed: ") + e.what());
  }
}

Result<RestartInfo> GetContainerRestartCount(const std::string& id) {
  // Built once on first use and never destroyed, so calls made while the process shuts down still
  // find it.
  static RestartCountCache* cache =
      new RestartCountCache(ListNodePods, [] { return osinfo::SystemClock().UnixSeconds(); });
  return cache->Get(id);
}

}  // namespace nodeprobe::cgroup
