/*
 * Answers remote commands from a queue that one handler task empties, and keeps the container
 * lookup that the log command needs. PackObserver puts packs in, Run takes them out, Process picks
 * a handler by Id, and the handler fills the request pack and passes it to Reply. One mutex guards
 * the queue, the lookup and the fallback namespace, and it is released before a command does its
 * work. The functions at the end forward to a single process-wide Control; packs that arrive
 * before StartControlManager wait in its queue.
 */
#include "node/agent/control/control.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "node/agent/cache/container_cache.h"
#include "node/agent/config/config.h"
#include "node/agent/control/read_log.h"
#include "node/agent/kube/kube_client.h"
#include "node/agent/session/plain_log.h"
#include "node/agent/session/quorix_net.h"
#include "node/agentlib/logutil/line_logger.h"

extern char** environ;

namespace agent::control {

using common::pack::Pack;
using common::pack::ParamPack;
using common::value::MapValue;
using session::LogLine;
namespace fs = std::filesystem;

namespace {

// The lexically clean absolute form of a path, then every link resolved; empty when the path
// cannot be resolved (it does not exist, among others).
std::string Resolve(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return "";
  char buf[PATH_MAX];
  if (::realpath(abs.c_str(), buf) == nullptr) return "";
  return buf;
}

// Lists every entry below `dir` that is not a directory, names sorted within each directory;
// links are listed, not followed.
void Walk(const fs::path& dir, MapValue& out) {
  std::error_code ec;
  std::vector<fs::path> names;
  // A directory that is missing or cannot be opened sets ec, so the loop ends and the directory
  // adds no entries.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename());
  }
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    fs::path p = dir / name;
    struct stat st;
    // lstat reports the link itself, so a link to a directory is listed rather than entered and
    // cannot lead the recursion in a circle. An entry removed since the listing is skipped.
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Walk(p, out);
    } else {
      out.PutLong(p.string(), st.st_size);
    }
  }
}

}  // namespace

base::Result<std::string> TailLog(const platform::kube::Client& client, const PodLogRequest& req) {
  platform::kube::PodLogOptions o;
  if (req.tail_lines > 0) o.tail_lines = req.tail_lines;
  o.limit_bytes = req.limit_bytes;
  // The server cuts at limitBytes; a server that does not is refused rather than buffered.
  o.max_body_bytes = static_cast<size_t>(req.limit_bytes) + 64 * 1024;
  return client.GetPodLog(req.ns, req.pod, req.container, o);
}

Control::Control(Deps deps) : deps_(std::move(deps)) {}

// The jthread asks its task to stop and joins it. task_ is the last member and so is destroyed
// first, while the mutex, the queue and deps_ that Run uses still exist; keep it last.
Control::~Control() = default;

void Control::Start() {
  task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Control::PackObserver(std::shared_ptr<Pack> pack) {
  if (pack == nullptr) return;
  {
    std::lock_guard lock(mu_);
    // When the queue is full the new pack is dropped, and those already waiting keep their places.
    if (queue_.size() >= kRecvBufferSize) return;
    queue_.push_back(std::move(pack));
  }
  arrived_.notify_one();
}

size_t Control::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void Control::OnNamespaceDetected(const std::string& ns) {
  std::lock_guard lock(mu_);
  podns_ = ns;
}

void Control::OnContainerDetected(const std::string& container_id, const std::string& ns,
                                  const std::string& pod, const std::string& container) {
  auto now = deps_.now();
  std::lock_guard lock(mu_);
  // A repeated report replaces the entry and renews its time, which keeps a live container from
  // being pruned.
  lookup_[container_id] = Container{ns, pod, container, now};
  // The full scan runs at most once a minute, and only when a report arrives; between scans an
  // entry may outlive the limit.
  if (now - last_prune_ < std::chrono::minutes(1)) return;
  last_prune_ = now;
  std::erase_if(lookup_, [&](const auto& e) { return now - e.second.seen > cache::kUnseenLimit; });
}

void Control::Run(std::stop_token stop) {
  while (true) {
    std::shared_ptr<Pack> pack;
    {
      std::unique_lock lock(mu_);
      // The wait returns false only when a stop is requested and the queue is empty, so packs
      // already queued are still handled before the task ends.
      if (!arrived_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      pack = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving the thread function would terminate the process. Here it costs only the
    // current command, and the loop goes on to the next pack.
    try {
      Process(*pack);
    } catch (const std::exception& e) {
      LogLine("control", e.what());
    } catch (...) {
      LogLine("control", "unknown failure");
    }
  }
}

void Control::Process(Pack& pack) {
  // This check is what makes the static_cast below valid.
  if (pack.GetPackType() != ParamPack::kType) return;
  // The reply is the request itself, turned round.
  auto& p = static_cast<ParamPack&>(pack);
  switch (p.GetId()) {
    case kGetConfig:
      return GetConfig(p);
    case kGetEnv:
      return GetEnv(p);
    case kSetConfig:
      return SetConfig(p);
    case kListLogs:
      return ListLogs(p);
    case kReadLogFile:
      return ReadLogFile(p);
    case kKubeCommand:
      return KubeCommand(p);
    default:
      return;
  }
}

// Sends the pack the handler has filled, so a handler must add its answer before calling this.
// Each dependency is tested first because it may be empty.
void Control::Reply(ParamPack& pack) {
  pack.ToResponse();
  if (deps_.pcode) pack.SetPCODE(deps_.pcode());
  if (deps_.oid) pack.SetOID(deps_.oid());
  if (deps_.send) deps_.send(pack);
}

void Control::GetConfig(ParamPack& pack) {
  if (auto all = deps_.all_properties ? deps_.all_properties() : nullptr; all != nullptr) {
    for (const std::string& key : all->KeyArray()) {
      // The license stays out of the reply, as QUORIX_LICENSE does in GetEnv.
      if (key == "license") continue;
      if (auto v = all->Get(key); v != nullptr) pack.Put(key, v);
    }
  }
  Reply(pack);
}

void Control::GetEnv(ParamPack& pack) {
  auto env = common::value::NewMapValue();
  if (deps_.environment) {
    for (const std::string& entry : deps_.environment()) {
      // Only the first "=" separates, so "TOKEN=YWJj==" gives the value "YWJj==". An entry without
      // "=" is skipped.
      size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string name = entry.substr(0, eq);
      if (name == "QUORIX_LICENSE") continue;
      env->PutString(name, entry.substr(eq + 1));
    }
  }
  pack.Put("env", env);
  Reply(pack);
}

void Control::SetConfig(ParamPack& pack) {
  // Without a "config" map nothing is saved, but the request is still answered. The reply does not
  // tell whether a save took place.
  if (auto config = pack.GetMap("config"); config != nullptr && deps_.set_values) {
    std::map<std::string, std::string> changes;
    for (const std::string& key : config->KeyArray()) changes[key] = config->GetString(key);
    deps_.set_values(changes);
  }
  Reply(pack);
}

std::string Control::LogDir() const {
  return (fs::path(deps_.home) / "logs").lexically_normal().string();
}

void Control::ListLogs(ParamPack& pack) {
  auto files = common::value::NewMapValue();
  // The names start with the home directory as configured, not resolved. ReadLogFile resolves both
  // sides itself, so a listed name can be sent back as "file".
  Walk(LogDir(), *files);
  pack.Put("files", files);
  Reply(pack);
}

void Control::ReadLogFile(ParamPack& pack) {
  std::string file = pack.GetString("file");
  int64_t pos = pack.GetLong("pos");
  // A negative length from the peer would read past the end; it reads one line instead.
  int64_t length = std::clamp<int64_t>(pack.GetLong("length"), 0, kMaxLogWindow);
  // Both paths are resolved before they are compared, so a link inside the log directory that
  // leads elsewhere fails the prefix test.
  std::string dir = Resolve(LogDir());
  std::string path = Resolve(file);
  struct stat st;
  // The window starts as an error, so each check that fails below gives the same answer.
  base::Result<LogWindow> window = base::Error(file + " is not an available log file");
  // With dir "/h/logs", the path "/h/logsX/f" shares the prefix but has "X" at index 7, where "/"
  // is required. The size test keeps that index in range and demands a name after the slash. An
  // empty dir would match the start of every path, hence the first test.
  if (!dir.empty() && path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
      path[dir.size()] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    window = ReadLog(path, pos, length);
  }
  if (window.ok()) {
    pack.PutLong("before", window->before);
    pack.PutLong("next", window->next);
    pack.PutString("text", std::move(window->text));
  } else {
    // Failure uses the same three fields, with the error in "text".
    pack.PutLong("before", 0);
    pack.PutLong("next", -1);
    pack.PutString("text", window.error().Text());
  }
  Reply(pack);
}

void Control::KubeCommand(ParamPack& pack) {
  std::string cmd = pack.GetString("cmd");
  agentlib::logutil::WriteLine("kubernetes cmd:" + cmd);
  if (cmd == "getLastLog") {
    std::string id = pack.GetString("containerid");
    PodLogRequest req;
    bool found = false;
    {
      // The entry is copied out under the lock, which is released before the log request, so
      // discovery and PackObserver do not wait for the Kubernetes API.
      std::lock_guard lock(mu_);
      if (auto it = lookup_.find(id); it != lookup_.end()) {
        req.ns = it->second.ns.empty() ? podns_ : it->second.ns;
        req.pod = it->second.pod;
        req.container = it->second.name;
        found = true;
      }
    }
    req.tail_lines = pack.GetLong("taillines");
    // In each failing case the reply simply lacks "log"; the reason goes only to the agent's own
    // log.
    if (!found) {
      agentlib::logutil::WriteLine("kubernetes containerid:" + id + " not found");
    } else if (!deps_.tail_log) {
      LogLine("GetLastLog", "no Kubernetes client");
    } else if (auto log = deps_.tail_log(req); log.ok()) {
      pack.PutString("log", std::move(*log));
    } else {
      LogLine("GetLastLog podLogOpts:", "container=" + req.container,
              "tailLines=" + std::to_string(req.tail_lines),
              "limitBytes=" + std::to_string(req.limit_bytes));
      LogLine("GetLastLog podns:", req.ns);
      LogLine("GetLastLog podname:", req.pod);
      LogLine("GetLastLog", log.error().Text());
    }
  }
  Reply(pack);
}

namespace {

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string Home() {
  // An empty variable counts as unset; both give the current directory.
  const char* home = std::getenv("QUORIX_HOME");
  return home == nullptr || *home == '\0' ? "." : home;
}

Control& ProcessControl() {
  // The object is never deleted, so its destructor does not run at exit and late calls from
  // observers still find it. The home directory is read once, on first use.
  static Control* control = new Control(Deps{
      .send = [](const common::pack::Pack& p) { return session::SendEncrypted(p); },
      .pcode = [] { return config::GetConfig().PCODE(); },
      .oid = [] { return config::GetConfig().OID(); },
      .all_properties = [] { return config::GetAllPropertiesMapValue(); },
      .set_values = [](const std::map<std::string, std::string>& c) { config::SetValues(c); },
      .environment = Environment,
      .home = Home(),
      .tail_log = [](const PodLogRequest& req) -> base::Result<std::string> {
        // The client is fetched for each request, so an error here fails one command and the next
        // one tries again.
        auto client = kube::GetKubeClient();
        if (!client.ok()) return client.error();
        return TailLog(**client, req);
      },
  });
  return *control;
}

}  // namespace

void StartControlManager() {
  static std::once_flag once;
  // A second Start would assign over task_, which stops and joins the running task first;
  // call_once rules that out.
  std::call_once(once, [] { ProcessControl().Start(); });
}

void PackObserver(std::shared_ptr<common::pack::Pack> pack) {
  ProcessControl().PackObserver(std::move(pack));
}

void OnNamespaceDetected(const std::string& ns) { ProcessControl().OnNamespaceDetected(ns); }

void OnContainerDetected(const std::string& container_id, const std::string& ns,
                         const std::string& pod, const std::string& container) {
  ProcessControl().OnContainerDetected(container_id, ns, pod, container);
}

}  // namespace agent::control
