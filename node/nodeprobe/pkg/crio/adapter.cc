/*
 * Builds inspect and statistics records for CRI-O containers from two files on disk, config.json
 * and state.json, without asking the runtime. ReadConfig and ReadState find and load a file, and
 * the Parse functions decode it; the public calls combine the results and pass on the first error.
 * Nothing is cached, so a call reads its files afresh and the two may come from slightly different
 * moments. Statistics take the container's name, cgroups path and PID from here and leave the
 * reading of counters to the cgroup code.
 */
#include "node/nodeprobe/pkg/crio/adapter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "node/nodeprobe/pkg/cgroup/restart_count.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/model/container_info.h"
#include "node/nodeprobe/pkg/model/json_fields.h"
#include "node/tools/util/path_util.h"

namespace nodeprobe::crio {
namespace {

using base::Error;
using base::Result;
using model::IntMember;
using model::StringMember;
using model::TimeMember;
using model::TypedMember;
using nlohmann::json;

// Has no leading slash because DefaultPath adds one after the prefix when it is missing: "/host"
// and "/host/" both lead to "/host/var/lib/containers/...".
constexpr char kStorage[] = "var/lib/containers/storage/overlay-containers";
constexpr size_t kMaxFileBytes = 16u << 20;

// The id goes into the path as it is, hence the id checks asked of callers. Root "/alt" with id
// "c2" and "state.json" gives "/alt/c2/userdata/state.json".
std::string Join(const std::string& root, const std::string& id, const char* file) {
  std::string out = root;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + id + "/userdata/" + file;
}

std::string DefaultPath(const std::string& prefix, const std::string& id, const char* file) {
  std::string root = prefix;
  if (!root.empty() && root.back() != '/') root += '/';
  return Join(root + kStorage, id, file);
}

// An unset variable and an empty one look the same to callers, and both mean that there is no
// fallback root.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The whole file, or the error as Go's os package words it; `missing` tells a missing file.
Result<std::string> ReadFile(const std::string& path, bool* missing = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, since a later library call may overwrite errno.
    int err = errno;
    if (missing) *missing = err == ENOENT;
    return Error(tools::util::PathError("open", path, err));
  }
  std::string text;
  char buf[64 * 1024];
  // The last chunk is usually short, which makes read() fail although bytes arrived; gcount()
  // keeps those bytes, and the following pass gets none and ends the loop. The limit is tested
  // after the append, so the text can exceed 16 MiB by at most one 64 KiB chunk before the read is
  // given up.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) return Error("file too large: " + path);
  }
  return text;
}

// The fallback root is tried only when the default file does not exist. Another stat failure, such
// as a denied permission, goes on to ReadFile, whose error then names the default path. With no
// fallback root set, the error is the one from the default path; with one set, a failure names the
// fallback path instead.
Result<OverlayConfig> ReadConfig(const std::string& prefix, const std::string& id) {
  std::string path = DefaultPath(prefix, id, "config.json");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    const int err = errno;
    const std::string root = Env("overlay_config_path");
    if (root.empty()) return Error(tools::util::PathError("stat", path, err));
    path = Join(root, id, "config.json");
    if (::stat(path.c_str(), &st) != 0) return Error(tools::util::PathError("stat", path, errno));
  }
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseOverlayConfig(*text);
}

// Opens the file directly and takes the fallback when that open reports a missing file. A default
// file that exists but is too large or malformed is an error, not a reason to look elsewhere.
Result<OverlayState> ReadState(const std::string& prefix, const std::string& id) {
  bool missing = false;
  Result<std::string> text = ReadFile(DefaultPath(prefix, id, "state.json"), &missing);
  if (!text.ok() && missing && !Env("overlay_state_path").empty()) {
    text = ReadFile(Join(Env("overlay_state_path"), id, "state.json"));
  }
  if (!text.ok()) return text.error();
  return ParseOverlayState(*text);
}

}  // namespace

Result<OverlayConfig> ParseOverlayConfig(const std::string& text) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return Error("invalid config.json: not a JSON object");
  // One flag gathers type errors from the whole document and is tested once at the end, so the
  // code between can go on with empty values and no half-filled config is returned.
  bool bad = false;
  OverlayConfig c;
  if (const json* process = TypedMember(doc, "process", json::value_t::object, bad)) {
    if (const json* args = TypedMember(*process, "args", json::value_t::array, bad)) {
      for (const json& a : *args) {
        if (a.is_string())
          c.process_args.push_back(a.get<std::string>());
        else
          bad = true;
      }
    }
  }
  if (const json* root = TypedMember(doc, "root", json::value_t::object, bad))
    c.root_path = StringMember(*root, "path", bad);
  if (const json* mounts = TypedMember(doc, "mounts", json::value_t::array, bad)) {
    for (const json& m : *mounts) {
      OverlayMount mount{StringMember(m, "destination", bad),
                         StringMember(m, "type", bad),
                         StringMember(m, "source", bad),
                         {}};
      if (const json* o = TypedMember(m, "options", json::value_t::array, bad)) {
        for (const json& opt : *o) {
          // Unlike process arguments, an option that is not a string is left out without failing
          // the document.
          if (opt.is_string()) mount.options.push_back(opt.get<std::string>());
        }
      }
      c.mounts.push_back(std::move(mount));
    }
  }
  // The Created annotation is decoded just for its check and the value is dropped; the inspect
  // takes its creation time from state.json.
  if (const json* ann = TypedMember(doc, "annotations", json::value_t::object, bad)) {
    c.container_name = StringMember(*ann, "io.kubernetes.container.name", bad);
    c.log_path = StringMember(*ann, "io.kubernetes.cri-o.LogPath", bad);
    (void)TimeMember(*ann, "io.kubernetes.cri-o.Created", bad);
  }
  if (const json* linux = TypedMember(doc, "linux", json::value_t::object, bad)) {
    c.cgroups_path = StringMember(*linux, "cgroupsPath", bad);
    const json* res = TypedMember(*linux, "resources", json::value_t::object, bad);
    // A spec without resources or cpu is valid and leaves shares, quota and period at 0.
    const json* cpu = res ? TypedMember(*res, "cpu", json::value_t::object, bad) : nullptr;
    if (cpu) {
      c.cpu_shares = IntMember(*cpu, "shares", bad);
      c.cpu_quota = IntMember(*cpu, "quota", bad);
      c.cpu_period = IntMember(*cpu, "period", bad);
    }
  }
  if (bad) return Error("invalid config.json: a member has the wrong type");
  return c;
}

Result<OverlayState> ParseOverlayState(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error("invalid state.json: not a JSON object");
  bool bad = false;
  OverlayState s;
  s.status = StringMember(doc, "status", bad);
  s.pid = IntMember(doc, "pid", bad);
  s.created = TimeMember(doc, "created", bad);
  s.started = TimeMember(doc, "started", bad);
  s.finished = TimeMember(doc, "finished", bad);
  if (bad) return Error("invalid state.json: a member has the wrong type");
  return s;
}

// The config passed to `fn` lives only until this function returns, so `fn` must copy what it
// wants to keep. An empty `fn` is allowed and turns the call into a check that the config can be
// read and decoded.
base::Status GetOverlayConfig(const std::string& prefix, const std::string& id,
                              const std::function<void(const OverlayConfig&)>& fn) {
  Result<OverlayConfig> c = ReadConfig(prefix, id);
  if (!c.ok()) return c.error();
  if (fn) fn(*c);
  return base::Ok();
}

Result<int64_t> GetContainerPid(const std::string& prefix, const std::string& id) {
  Result<OverlayState> s = ReadState(prefix, id);
  if (!s.ok()) return s.error();
  return s->pid;
}

// Both files must decode before `fn` runs, so it does not see partial parameters, and its own
// status becomes the result. Unlike GetOverlayConfig, this needs a non-empty `fn`.
base::Status GetContainerParams(const std::string& prefix, const std::string& id,
                                const ParamsFn& fn) {
  Result<OverlayConfig> c = ReadConfig(prefix, id);
  if (!c.ok()) return c.error();
  Result<OverlayState> s = ReadState(prefix, id);
  if (!s.ok()) return s.error();
  return fn(c->container_name, c->cgroups_path, s->pid);
}

// The restart count comes first, so a container for which it fails is refused before its files are
// opened.
Result<std::string> GetContainerStats(const std::string& id) {
  Result<cgroup::RestartInfo> restarts = cgroup::GetContainerRestartCount(id);
  if (!restarts.ok()) return restarts.error();
  std::string out;
  // The callback can return just a status, so the JSON leaves through `out`. Capturing by
  // reference works because the callback runs before GetContainerParams returns.
  base::Status s = GetContainerParams(
      config::HostPathPrefixSnapshot(), id,
      [&](const std::string& name, const std::string& path, int64_t pid) {
        cgroup::ContainerRef ref{id, name, path, restarts->restart_count, pid, 0};
        Result<std::string> json =
            cgroup::GetContainerStatsEx(config::HostPathPrefixSnapshot(), ref);
        if (!json.ok()) return base::Status(json.error());
        out = std::move(*json);
        return base::Ok();
      });
  if (!s.ok()) return s.error();
  return out;
}

Result<std::string> GetContainerInspect(const std::string& prefix, const std::string& id) {
  Result<OverlayConfig> c = ReadConfig(prefix, id);
  if (!c.ok()) return c.error();
  Result<OverlayState> s = ReadState(prefix, id);
  if (!s.ok()) return s.error();
  model::ContainerInfo info;
  info.ID = id;
  info.Created = s->created;
  info.Path = c->root_path;
  info.State.Status = s->status;
  // The flags follow exact status words, so "created" leaves all three false while Status still
  // carries the word itself.
  info.State.Running = s->status == "running";
  info.State.Paused = s->status == "paused";
  info.State.Dead = s->status == "exited";
  info.State.Pid = s->pid;
  info.State.StartedAt = s->started;
  info.State.FinishedAt = s->finished;
  info.LogPath = c->log_path;
  info.Host.CPUPeriod = c->cpu_period;
  info.Host.CPUQuota = c->cpu_quota;
  info.Host.CPUShares = c->cpu_shares;
  // The list has to exist before the loop, which appends through it.
  info.Mounts.emplace();
  for (const OverlayMount& m : c->mounts) {
    // The mount's type and options are not carried over into the record.
    model::Mount mount;
    mount.Source = m.source;
    mount.Destination = m.destination;
    info.Mounts->push_back(std::move(mount));
  }
  return info.ToJson();
}

}  // namespace nodeprobe::crio
