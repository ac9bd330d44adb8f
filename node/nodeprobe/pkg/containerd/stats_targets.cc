/*
 * Reads a container's statistics through a remembered cgroups path and PID, and turns to the
 * runtime when there is no entry or the entry proves stale. Find hands out a copy under the mutex,
 * so the reader, the start-time check and the look-up run unlocked and one slow request does not
 * hold up the others. Two requests that miss the same id may both ask; the later Store wins.
 */
#include "node/nodeprobe/pkg/containerd/stats_targets.h"

namespace nodeprobe::containerd {

using base::Result;

StatsTargets::StatsTargets(TargetLookup lookup, StartTimeOf start_of,
                           std::function<int64_t()> unix_seconds, int64_t idle_limit)
    : lookup_(std::move(lookup)),
      start_of_(std::move(start_of)),
      clock_(std::move(unix_seconds)),
      idle_limit_(idle_limit) {}

Result<std::string> StatsTargets::Read(cgroup::ContainerRef ref, const StatsReader& read) {
  const int64_t now = clock_();
  if (std::optional<StatsTarget> cached = Find(ref.id, now)) {
    ref.cgroups_path = cached->cgroups_path;
    ref.pid = cached->pid;
    Result<std::string> out = read(ref);
    // Checked after the read: a process that lives now lived throughout it, so the files read
    // were that container's.
    if (out.ok() && start_of_(cached->pid) == cached->pid_start) return out;
    Drop(ref.id);
  }
  Result<StatsTarget> fresh = lookup_(ref.id);
  if (!fresh.ok()) return fresh.error();
  ref.cgroups_path = fresh->cgroups_path;
  ref.pid = fresh->pid;
  Result<std::string> out = read(ref);
  // A target without a start time must stay out: start_of_ also gives none for a process that is
  // gone, so the two would compare equal and the stale entry would pass.
  if (out.ok() && fresh->pid > 0 && fresh->pid_start) Store(ref.id, std::move(*fresh), now);
  return out;
}

size_t StatsTargets::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::optional<StatsTarget> StatsTargets::Find(const std::string& id, int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  SweepLocked(now);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  it->second.used_at = now;
  return it->second.target;
}

void StatsTargets::Store(const std::string& id, StatsTarget target, int64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_[id] = {std::move(target), now};
}

void StatsTargets::Drop(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(id);
}

void StatsTargets::SweepLocked(int64_t now) {
  // One pass per idle limit at most keeps the common request at one map look-up.
  if (now - last_sweep_ < idle_limit_) return;
  last_sweep_ = now;
  // With a limit of 600, an entry last used at 5599 survives a sweep at 6198 and goes in one at
  // 6199.
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.used_at >= idle_limit_; });
}

}  // namespace nodeprobe::containerd
