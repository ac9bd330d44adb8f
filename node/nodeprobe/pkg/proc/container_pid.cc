/*
 * Finds the host PID of a container's main process by asking the container runtime, and caches the
 * answers. PidCache::Get first tries its map under a read lock, then asks the runtime with no lock
 * held, and stores, skips or drops the entry as the PidAnswer flags tell it. The free functions at
 * the end work on one process-wide cache wired to the configured runtime, the system clock and
 * process start times.
 */
#include "node/nodeprobe/pkg/proc/container_pid.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/crio/adapter.h"
#include "node/nodeprobe/pkg/proc/process_start.h"
#include "node/nodeprobe/tools/osinfo/clock.h"

namespace nodeprobe::proc {
namespace {

using base::Error;
using base::Result;

constexpr int64_t kMaxAge = 60;
constexpr int64_t kSweepEvery = 600;

// Failing to get a client leaves `forget` unset, since it tells nothing about the container. A
// failed inspect, or one without an integer State.Pid, sets it.
PidAnswer DockerPid(const std::string& id) {
  Result<std::shared_ptr<const platform::docker::Client>> docker = client::GetDockerClient();
  if (!docker.ok()) return {docker.error()};
  Result<std::string> inspect = (*docker)->ContainerInspect(id);
  if (!inspect.ok()) return {inspect.error(), true};
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends in the "no PID" error.
  nlohmann::json j = nlohmann::json::parse(*inspect, nullptr, false);
  const nlohmann::json* pid = nullptr;
  if (j.is_object() && j.contains("State") && j["State"].is_object() && j["State"].contains("Pid"))
    pid = &j["State"]["Pid"];
  if (!pid || !pid->is_number_integer()) return {Error("no PID in the inspect of " + id), true};
  return {pid->get<int64_t>()};
}

PidAnswer ContainerdPid(const std::string& id) {
  Result<client::LoadedContainer> loaded = client::LoadContainerD(id);
  if (!loaded.ok()) return {loaded.error()};
  Result<platform::containerd::Task> task = loaded->client->GetTask(loaded->ns, id);
  if (!task.ok()) return {task.error(), true};
  return {static_cast<int64_t>(task->pid)};
}

}  // namespace

PidAnswer AskRuntimeForPid(const std::string& runtime, const std::string& id) {
  if (runtime == "docker") return DockerPid(id);
  if (runtime == "containerd") return ContainerdPid(id);
  if (runtime == "crio") {
    // The last false turns caching off, so each Get for a CRI-O container reads the PID again.
    return {crio::GetContainerPid(config::GetConfig()->HostPathPrefix, id), false, false};
  }
  return {Error("any container api not enabled")};
}

PidCache::PidCache(PidLookup lookup, std::function<int64_t()> unix_seconds,
                   StartTimeLookup start_time)
    : lookup_(std::move(lookup)),
      clock_(std::move(unix_seconds)),
      start_time_(std::move(start_time)) {}

// Without a start-time lookup each entry passes. With one, an entry stored without a start time
// fails, so two missing values do not count as a match.
bool PidCache::StillLives(const Entry& e) const {
  return !start_time_ || (e.start && start_time_(e.pid) == e.start);
}

Result<int64_t> PidCache::Get(const std::string& id) {
  const int64_t now = clock_();
  std::optional<Entry> found;
  bool sweep = false;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = entries_.find(id);
    // Copied, because another thread may change or erase the entry once the lock is released.
    if (it != entries_.end()) found = it->second;
    sweep = now - last_sweep_ >= kSweepEvery;
  }
  // The read lock cannot be upgraded: the sweep takes the write lock on its own.
  if (sweep) Sweep(now);
  // An age of exactly 60 seconds still counts as fresh. StillLives comes last, so the process is
  // looked up only for an entry that is otherwise usable.
  if (found && found->pid > 0 && now - found->looked_up_at <= kMaxAge && StillLives(*found)) {
    return found->pid;
  }
  PidAnswer answer = lookup_(id);
  if (!answer.pid.ok()) {
    if (answer.forget) Remove(id);
    return answer.pid.error();
  }
  if (answer.cache) {
    // The start time is read before the lock is taken, so other callers do not wait on that
    // lookup.
    std::optional<uint64_t> start = start_time_ ? start_time_(*answer.pid) : std::nullopt;
    std::unique_lock<std::shared_mutex> lock(mu_);
    entries_[id] = {*answer.pid, now, start};
  }
  return *answer.pid;
}

void PidCache::Remove(const std::string& id) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  entries_.erase(id);
}

void PidCache::Sweep(int64_t now) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Checked again under the write lock, since several callers may have seen the sweep as due; the
  // first one moves last_sweep_ and the others return here.
  if (now - last_sweep_ < kSweepEvery) return;
  last_sweep_ = now;
  // An entry looked up at 1000 is kept at 1600 and erased by a sweep at 1601.
  std::erase_if(entries_, [now](const auto& kv) {
    return kv.second.pid <= 0 || now - kv.second.looked_up_at > kSweepEvery;
  });
}

namespace {

PidCache& Global() {
  // Created on first use and not deleted, so it stays usable while other static objects are
  // destroyed at exit.
  static PidCache* cache = new PidCache(
      [](const std::string& id) { return AskRuntimeForPid(config::GetConfig()->Runtime, id); },
      [] { return osinfo::SystemClock().UnixSeconds(); },
      [](int64_t pid) { return ProcessStartTime(config::HostPathPrefixSnapshot(), pid); });
  return *cache;
}

}  // namespace

Result<int64_t> GetContainerPid(const std::string& id) { return Global().Get(id); }

void RemoveContainerPid(const std::string& id) { Global().Remove(id); }

}  // namespace nodeprobe::proc
