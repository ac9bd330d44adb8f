/*
 * Produces the inspect record and the statistics of one containerd container, and parses the JSON
 * stored with it. GetContainerInspect loads the container on each call and merges its restart
 * count, task state and metadata extension. GetContainerStats goes through a process-wide
 * StatsTargets, which is given AskContainerd to find a container's cgroups path and PID, and takes
 * the restart count from a cache. Malformed JSON comes back as an Error, not as an exception.
 */
#include "node/nodeprobe/pkg/containerd/adapter.h"

#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/cgroup/restart_count.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/containerd/stats_targets.h"
#include "node/nodeprobe/pkg/model/json_fields.h"
#include "node/nodeprobe/pkg/proc/process_start.h"
#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::containerd {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;
using model::TypedMember;
using platform::containerd::TaskStatus;

// The adapter keeps its own cache, with its own refresh clock.
cgroup::RestartCountCache& RestartCache() {
  // Created on first use, which the language makes thread-safe, and never deleted, so no
  // destructor runs at exit while another thread may still be using it.
  static auto* cache = new cgroup::RestartCountCache(
      cgroup::ListNodePods, [] { return osinfo::SystemClock().UnixSeconds(); });
  return *cache;
}

std::optional<uint64_t> StartTime(int64_t pid) {
  return proc::ProcessStartTime(config::HostPathPrefixSnapshot(), pid);
}

// The container's cgroups path from its spec and its task's PID; a task that cannot be read
// leaves the PID 0 (the read of its network counters then fails).
Result<StatsTarget> AskContainerd(const std::string& id) {
  Result<client::LoadedContainer> loaded = client::LoadContainerD(id);
  if (!loaded.ok()) return loaded.error();
  Result<std::string> cgroups_path = CgroupsPathOfSpec(loaded->container.spec.value);
  if (!cgroups_path.ok()) return cgroups_path.error();
  StatsTarget target;
  target.cgroups_path = std::move(*cgroups_path);
  // Unlike a failed load or a bad spec, a failed task lookup is not returned as an error: the
  // cgroups path alone still makes a target.
  if (Result<platform::containerd::Task> task = loaded->client->GetTask(loaded->ns, id);
      task.ok()) {
    target.pid = task->pid;
    // The system can give a PID to a new process later; the start time taken with it tells the two
    // apart.
    target.pid_start = StartTime(target.pid);
  }
  return target;
}

// In seconds, the unit of the clock passed next to it: ten minutes.
constexpr int64_t kIdleLimitSeconds = 600;

StatsTargets& Targets() {
  static auto* targets = new StatsTargets(
      AskContainerd, StartTime, [] { return osinfo::SystemClock().UnixSeconds(); },
      kIdleLimitSeconds);
  return *targets;
}

}  // namespace

// Reads Metadata.LogPath and Metadata.Config.mounts. Each lookup depends on the pointer before it,
// so a missing parent leaves the fields below it empty. Type errors gather in one flag that is
// checked at the end, so a caller gets either a complete result or an error, never a partly filled
// one.
Result<SandboxMetadata> ParseSandboxMetadata(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error("invalid container metadata: not a JSON object");
  }
  bool bad = false;
  SandboxMetadata out;
  const json* meta = TypedMember(doc, "Metadata", json::value_t::object, bad);
  const json* log = meta ? TypedMember(*meta, "LogPath", json::value_t::string, bad) : nullptr;
  if (log) out.log_path = log->get<std::string>();
  const json* config = meta ? TypedMember(*meta, "Config", json::value_t::object, bad) : nullptr;
  const json* mounts = config ? TypedMember(*config, "mounts", json::value_t::array, bad) : nullptr;
  // The conditional yields a temporary, either a copy of the array or an empty one, which the loop
  // keeps alive until it ends.
  for (const json& m : mounts ? *mounts : json::array()) {
    if (!m.is_object()) {
      bad = true;
      break;
    }
    model::Mount mount;
    if (const json* v = TypedMember(m, "host_path", json::value_t::string, bad)) mount.Source = *v;
    if (const json* v = TypedMember(m, "container_path", json::value_t::string, bad))
      mount.Destination = *v;
    const json* ro = TypedMember(m, "readonly", json::value_t::boolean, bad);
    // A mount is writable unless "readonly" is present and true.
    mount.RW = !(ro && ro->get<bool>());
    out.mounts.push_back(std::move(mount));
  }
  if (bad) return Error("invalid container metadata: a member has the wrong type");
  return out;
}

// Sets at most one of the three flags: a created task has none, a pausing one already counts as
// paused, and an unknown one counts as dead. The status text is filled in every case.
model::ContainerState StateOfTask(TaskStatus status) {
  model::ContainerState s;
  switch (status) {
    case TaskStatus::kRunning:
      s.Running = true;
      break;
    case TaskStatus::kCreated:
      break;
    case TaskStatus::kPaused:
    case TaskStatus::kPausing:
      s.Paused = true;
      break;
    case TaskStatus::kStopped:
    case TaskStatus::kUnknown:
      s.Dead = true;
      break;
  }
  s.Status = platform::containerd::TaskStatusText(status);
  return s;
}

Result<std::string> CgroupsPathOfSpec(std::string_view spec_json) {
  // Only linux.cgroupsPath is kept: the rest of the spec is skipped, not built.
  const json::parser_callback_t keep = [](int depth, json::parse_event_t event, json& parsed) {
    // Refusing a key drops its value too. Keys of the top object arrive at depth 1 and those
    // inside "linux" at depth 2, so {"process":{},"linux":{"cgroupsPath":"/x","resources":{}}} is
    // kept as {"linux":{"cgroupsPath":"/x"}}.
    if (event != json::parse_event_t::key) return true;
    if (depth == 1) return parsed == "linux";
    if (depth == 2) return parsed == "cgroupsPath";
    return true;
  };
  json spec = json::parse(spec_json, keep, false);
  if (spec.is_discarded() || !spec.is_object()) {
    return Error("invalid runtime spec: not a JSON object");
  }
  auto linux = spec.find("linux");
  // A spec without the path is a success with an empty string; an error means that the text is not
  // a JSON object.
  if (linux == spec.end() || !linux->is_object()) return std::string();
  auto path = linux->find("cgroupsPath");
  if (path == linux->end() || !path->is_string()) return std::string();
  return path->get<std::string>();
}

Result<std::string> GetContainerInspect(const std::string& id) {
  model::ContainerInfo info;
  info.ID = id;
  Result<cgroup::RestartInfo> restarts = cgroup::GetContainerRestartCount(id);
  if (!restarts.ok()) return restarts.error();
  info.RestartCount = restarts->restart_count;
  Result<client::LoadedContainer> loaded = client::LoadContainerD(id);
  if (!loaded.ok()) return loaded.error();
  // A container whose task cannot be read is still reported, with its State left at the defaults.
  if (Result<platform::containerd::Task> task = loaded->client->GetTask(loaded->ns, id);
      task.ok()) {
    info.State = StateOfTask(task->status);
  }
  // The metadata is recognized by its type URL, not by the name it is stored under.
  for (const auto& [name, ext] : loaded->container.extensions) {
    if (ext.type_url != kMetadataTypeUrl) continue;
    Result<SandboxMetadata> meta = ParseSandboxMetadata(ext.value);
    if (!meta.ok()) {
      if (config::GetConfig()->Debug) {
        std::printf("getContainerInspectContainerd error:%s\n", meta.error().Text().c_str());
      }
      return meta.error();
    }
    if (meta->log_path.empty()) return Error("Container " + id + " Extension not found");
    info.LogPath = std::move(meta->log_path);
    // Created even when the metadata lists no mounts, so the record then holds an empty list
    // instead of none.
    if (!info.Mounts) info.Mounts.emplace();
    for (model::Mount& m : meta->mounts) info.Mounts->push_back(std::move(m));
  }
  return info.ToJson();
}

Result<std::string> GetContainerStats(const std::string& id) {
  cgroup::ContainerRef ref;
  ref.id = id;
  // Asked once the container is known to exist, as an unknown id lists the node's pods again.
  std::optional<Result<cgroup::RestartInfo>> restarts;
  // The callback captures locals by reference, so it must not be kept after Read returns. It takes
  // its own copy of the reference, which it can fill in freely.
  return Targets().Read(std::move(ref), [&](cgroup::ContainerRef r) -> Result<std::string> {
    // Keeps the first answer, a failure included, so running the callback again within this call
    // does not repeat the lookup.
    if (!restarts) restarts = RestartCache().Get(id);
    // A failed lookup does not stop the statistics, which are then read without the name and
    // count; GetContainerInspect returns an error in that case.
    if (restarts->ok()) {
      r.restart_count = (*restarts)->restart_count;
      r.name = (*restarts)->name;
    }
    return cgroup::GetContainerStatsEx(config::HostPathPrefixSnapshot(), r);
  });
}

}  // namespace nodeprobe::containerd
