/*
 * Turns the node's pod list into container records and then finds a process for each of them under
 * /proc. The pod walk reports through callbacks in a fixed order, pod attributes, statuses, specs,
 * and the current pod's name, namespace and owner are kept in members between those calls. Records
 * are indexed by container id during the walk, and the process scan afterwards uses that index to
 * fill in pid and path prefix. A failed listing ends the pass, while an unreadable process is just
 * skipped.
 */
#include "node/agent/counter/discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "node/agent/counter/file_lines.h"
#include "platform/kube/up_text.h"

namespace agent::counter {

namespace {

// At most nine digits, so the largest accepted name, 999999999, fits an int32_t and the later
// std::stol cannot overflow. Names such as "self" are dropped here.
bool IsPidName(const std::string& name) {
  return !name.empty() && name.size() <= 9 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names of the directories under `dir`, sorted as texts; empty when it cannot be listed.
std::vector<std::string> SortedDirectories(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!IsPidName(name)) continue;
    // Some file systems do not fill in d_type, so the kind of the entry is then asked from stat.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    } else if (e->d_type != DT_DIR) {
      continue;
    }
    out.push_back(std::move(name));
  }
  ::closedir(d);
  // Text order, not number order: "100", "12", "20", "7". The matching depends on it when several
  // processes carry the same container id.
  std::sort(out.begin(), out.end());
  return out;
}

// True when the status text has a "PPid" line whose second tab-separated piece is 0.
bool HasParentZero(const std::string& path, bool& readable) {
  bool zero = false;
  readable = ForEachLine(path, [&](std::string_view line) {
               if (line.rfind("PPid", 0) != 0) return;
               const size_t tab = line.find('\t');
               if (tab == std::string_view::npos) return;
               // For "PPid:\t0" the piece after the tab is "0"; for "PPid:\t12" it is "12", and
               // the whole piece is compared, so a parent such as 10 does not count as zero.
               std::string_view second = line.substr(tab + 1);
               second = second.substr(0, second.find('\t'));
               if (second == "0") zero = true;
             }).ok();
  return zero;
}

int64_t UnixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string JoinCommand(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

// Clamps instead of cutting off high bits: 3000000000 becomes 2147483647, not a negative number.
int32_t Narrow(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Also replaces a function that was passed in explicitly empty, so the rest of the class can call
// all four without a check.
Discovery::Options WithDefaults(Discovery::Options o) {
  if (!o.self_pid) o.self_pid = [] { return static_cast<int32_t>(::getpid()); };
  if (!o.node_name) o.node_name = NodeNameFromEnvironment;
  if (!o.wall_now) o.wall_now = std::chrono::system_clock::now;
  if (!o.identity) o.identity = [] { return NodeIdentity{}; };
  return o;
}

}  // namespace

std::optional<std::string> NodeNameFromEnvironment() {
  const char* v = std::getenv("NODE_NAME");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

base::Result<std::string> ContainerIdOfProcess(const std::string& root, int32_t pid) {
  const std::string path = JoinUnder(root, "proc/" + std::to_string(pid) + "/cgroup");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Error(PathError("stat", path, errno));
  std::optional<std::string> first;
  // Later lines are still read but ignored; only the first one decides the id.
  base::Status s = ForEachLine(path, [&](std::string_view line) {
    if (!first.has_value()) first = std::string(line);
  });
  if (!s.ok()) return s.error();
  if (!first.has_value()) return base::Error("container id not found");
  const size_t slash = first->rfind('/');
  // A line ending in a slash, such as "0::/", gives an empty id and still counts as success, so
  // callers must be ready for "".
  return slash == std::string::npos ? *first : first->substr(slash + 1);
}

std::string parseContainerId(const std::string& text) {
  const size_t sep = text.find("://");
  if (sep == std::string::npos) return text;
  const size_t from = sep + 3;
  const size_t next = text.find("://", from);
  return text.substr(from, next == std::string::npos ? std::string::npos : next - from);
}

Discovery::Discovery(Context& context, PodLister lister, Options options)
    : context_(context), lister_(std::move(lister)), options_(WithDefaults(std::move(options))) {}

std::string Discovery::ProcPath(const std::string& rest) const {
  return JoinUnder(options_.root, "proc/" + rest);
}

base::Result<std::string> Discovery::getContainerIdByPid(int32_t pid) const {
  return ContainerIdOfProcess(options_.root, pid);
}

std::string Discovery::getSelfContainerId() {
  // An empty id, whether from a failure or from a cgroup line ending in a slash, is not kept, so
  // the next call reads the file again.
  if (selfContainerId_.empty()) {
    base::Result<std::string> id = getContainerIdByPid(options_.self_pid());
    if (id.ok()) selfContainerId_ = *id;
  }
  return selfContainerId_;
}

base::Status Discovery::findAllContainersOnNode(
    const std::string& node,
    const std::function<void(const std::string&, const std::string&)>& on_pod,
    const std::function<void(const ContainerStatusView&)>& on_status,
    const std::function<void(const ContainerSpecView&)>& on_spec) {
  base::Result<std::vector<PodView>> pods = lister_("spec.nodeName=" + node);
  if (!pods.ok()) return pods.error();
  for (const PodView& pod : *pods) {
    // The order matters to findContainers: "pod" resets the per-pod state, the statuses create the
    // records, and the specs then complete them.
    on_pod("pod", pod.name);
    on_pod("namespace", pod.namespace_);
    for (const std::string& owner : pod.owner_names) on_pod("owner", owner);
    for (const ContainerStatusView& s : pod.statuses) on_status(s);
    for (const ContainerSpecView& s : pod.specs) on_spec(s);
  }
  return base::Ok();
}

// Takes pod, namespace, owner and identity from the members, so it is right only during the walk,
// after the pod's attributes have been reported.
FGContainerInfo Discovery::FromStatus(const ContainerStatusView& s) const {
  FGContainerInfo r;
  r.containerId = parseContainerId(s.container_id);
  r.name = s.name;
  r.restartCount = s.restart_count;
  switch (s.state) {
    case ContainerStatusView::State::kWaiting:
      r.state = kStateWaiting;
      r.status = s.reason;
      break;
    case ContainerStatusView::State::kRunning: {
      r.state = kStateRunning;
      // A running state without a start time counts from now rather than from the epoch.
      const auto started = s.started_at.value_or(options_.wall_now());
      r.status = platform::kube::UpText(options_.wall_now() - started, true);
      // An unknown start time is stored as 0, even though the status text above then counts from
      // now.
      r.created = s.started_at.has_value() ? UnixMillis(started) : 0;
      break;
    }
    case ContainerStatusView::State::kTerminated:
      r.state = kStateTerminated;
      r.status = s.reason;
      break;
    case ContainerStatusView::State::kNone:
      break;
  }
  r.ready = s.ready ? 1 : 0;
  r.imageId = s.image_id;
  r.pod = pod_;
  r.namespace_ = namespace_;
  r.replicaSetName = owner_;
  r.onodeName = identity_.onode;
  r.onode = identity_.oid;
  return r;
}

base::Result<std::vector<FGContainerInfo>> Discovery::findContainers() {
  base::Result<std::string> self = getContainerIdByPid(options_.self_pid());
  // Not knowing the own id does not stop the pass. The empty text then matches no process, because
  // records with an empty id never enter by_id.
  const std::string self_id = self.ok() ? *self : "";
  const std::optional<std::string> node = options_.node_name();
  if (!node.has_value()) return base::Error("NODE_NAME is not set, no pods are listed");
  // Read once per pass, so all records of one pass carry the same node identity.
  identity_ = options_.identity();

  std::vector<FGContainerInfo> records;
  // Holds positions instead of pointers, because records may move its elements as it grows.
  std::unordered_map<std::string, size_t> by_id;
  size_t pod_first = 0;
  base::Status listed = findAllContainersOnNode(
      *node,
      [&](const std::string& key, const std::string& value) {
        if (key == "pod") {
          pod_ = value;
          // Without this, a pod that has no owner would inherit the owner of the pod before it.
          owner_.clear();
          pod_first = records.size();
        } else if (key == "namespace") {
          namespace_ = value;
          context_.SetNodeNamespace(value);
          context_.observers().NotifyNamespace(value);
        } else if (key == "owner") {
          // With several owners the last one listed stays.
          owner_ = value;
        }
      },
      [&](const ContainerStatusView& s) {
        records.push_back(FromStatus(s));
        const FGContainerInfo& r = records.back();
        // Containers that have not started have no id yet. They keep their record but cannot be
        // matched to a process.
        if (!r.containerId.empty()) by_id[r.containerId] = records.size() - 1;
        context_.observers().NotifyContainer(r.containerId, r.namespace_, r.pod, r.name);
      },
      [&](const ContainerSpecView& spec) {
        // The search starts at the current pod's first record, since different pods may use the
        // same container name. A spec without a status finds nothing and is dropped.
        auto it = std::find_if(records.begin() + static_cast<ptrdiff_t>(pod_first), records.end(),
                               [&](const FGContainerInfo& r) { return r.name == spec.name; });
        if (it == records.end()) return;
        it->cpuLimit = Narrow(spec.cpu_limit_milli);
        it->memoryLimit = spec.memory_limit;
        it->cpuRequest = Narrow(spec.cpu_request_milli);
        it->memoryRequest = spec.memory_request;
        it->command = JoinCommand(spec.command);
        it->image = spec.image;
      });
  if (!listed.ok()) return listed.error();
  MatchProcesses(self_id, by_id, records);
  return records;
}

void Discovery::MatchProcesses(const std::string& self_id,
                               std::unordered_map<std::string, size_t>& by_id,
                               std::vector<FGContainerInfo>& records) const {
  for (const std::string& name : SortedDirectories(ProcPath(""))) {
    // Pid 1 is left out even when its cgroup line names a listed container.
    if (name == "1") continue;
    bool readable = false;
    if (!HasParentZero(ProcPath(name + "/status"), readable) || !readable) continue;
    const int32_t pid = static_cast<int32_t>(std::stol(name));
    // A process that ends between its status and its cgroup read is skipped, not fatal.
    base::Result<std::string> id = getContainerIdByPid(pid);
    if (!id.ok()) continue;
    const auto it = by_id.find(*id);
    if (it == by_id.end()) continue;
    // A later process with the same id overwrites an earlier one: with pids 12, 20 and 100 in one
    // container, the scan order is 100, 12, 20 and pid 20 remains.
    FGContainerInfo& r = records[it->second];
    r.pid = pid;
    // The agent's own files are reached directly from the root; another container's are reached
    // through its process's root link in /proc.
    r.prefix = *id == self_id ? options_.root : JoinUnder(options_.root, "proc/" + name + "/root");
  }
}

}  // namespace agent::counter
