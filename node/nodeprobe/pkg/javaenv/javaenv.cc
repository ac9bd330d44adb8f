/*
 * Finds the value of one environment entry in a container's runtime configuration. Inspect chooses
 * the route by runtime name: containerd and Docker are asked over their sockets within the given
 * deadline, while for CRI-O a config.json is read from disk. Each route parses JSON and ends in
 * fromEnv, which searches the environment list. A container without the entry yields an empty
 * string as a success, not an error.
 */
#include "node/nodeprobe/pkg/javaenv/javaenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "platform/containerd/client.h"
#include "platform/docker/client.h"

namespace nodeprobe::javaenv {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The equals sign is part of the prefix, so a variable whose longer name merely begins the same
// way does not match.
constexpr std::string_view kEntry = "QUORIX_JAVA_AGENT_PATH=";

Error SystemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

Result<std::string> ContainerdRoute(const std::string& id, const InspectOptions& options,
                                    Clock::time_point deadline) {
  platform::containerd::ClientOptions copts;
  // The cast rounds down, so less than a whole millisecond left already counts as expired.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return Error("context deadline exceeded");
  // The connect and every call share the lookup's one deadline.
  copts.connect_limit = left;
  // This option is a wall-clock time while the lookup counts on the steady clock, so the remaining
  // span is carried over, not the time point.
  copts.deadline = std::chrono::system_clock::now() + left;
  auto c = platform::containerd::Client::Connect(options.containerd_socket, copts);
  if (!c.ok()) return c.error();
  // Declared after `c` and so destroyed before it: every return below closes the client while it
  // still exists.
  struct Closer {
    platform::containerd::Client& c;
    ~Closer() { c.Close(); }
  } closer{**c};
  Result<std::vector<std::string>> namespaces = (*c)->ListNamespaces();
  if (!namespaces.ok()) return namespaces.error();
  // The first namespace that holds the ID decides. A failed lookup, whatever its cause, moves on
  // to the next namespace as long as time is left.
  for (const std::string& ns : *namespaces) {
    Result<platform::containerd::Container> found = (*c)->GetContainer(ns, id);
    if (found.ok()) {
      json spec = json::parse(found->spec.value, nullptr, false);
      if (spec.is_discarded()) return Error("invalid runtime spec");
      return fromSpec(spec);
    }
    if (Clock::now() >= deadline) return Error("context deadline exceeded");
  }
  return Error("container runtime config not found");
}

Result<std::string> DockerRoute(const std::string& id, const InspectOptions& options,
                                Clock::time_point deadline) {
  platform::docker::ClientOptions dopts;
  dopts.socket_path = options.docker_socket;
  dopts.api_version = "1.40";
  dopts.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (dopts.time_limit.count() <= 0) return Error("context deadline exceeded");
  platform::docker::Client docker(dopts);
  Result<std::string> inspect = docker.ContainerInspect(id);
  if (!inspect.ok()) return inspect.error();
  json object = json::parse(*inspect, nullptr, false);
  if (object.is_discarded()) return Error("invalid inspect object");
  return fromEnv(StringsAt(object, "Config", "Env"));
}

bool RegularWithinLimit(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= kMaxRuntimeConfigBytes;
}

}  // namespace

// A missing section or key, or one of another type, gives an empty list, and elements that are not
// strings are skipped, so odd JSON never makes the library throw.
std::vector<std::string> StringsAt(const json& object, const char* section, const char* key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  auto s = object.find(section);
  if (s == object.end() || !s->is_object()) return out;
  auto list = s->find(key);
  if (list == s->end() || !list->is_array()) return out;
  for (const json& v : *list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Searched from the end, so the last of several entries wins: with values "/a" and then "/b" the
// result is "/b".
std::string fromEnv(const std::vector<std::string>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->starts_with(kEntry)) return it->substr(kEntry.size());
  }
  return "";
}

std::string fromSpec(const json& spec) { return fromEnv(StringsAt(spec, "process", "env")); }

Result<std::string> InspectCrio(const std::string& root, const std::string& id) {
  namespace fs = std::filesystem;
  std::string path = (fs::path(root) / "var/lib/containers/storage/overlay-containers" / id /
                      "userdata" / "config.json").string();
  std::error_code ec;
  // With an error code the check does not throw; a path that cannot be examined counts as absent.
  // The alternative directory is used as given, not placed under `root`. If it is unset or empty,
  // the stat below reports the first path.
  if (!fs::exists(path, ec)) {
    const char* alt = std::getenv("overlay_config_path");
    if (alt != nullptr && *alt != '\0') {
      path = (fs::path(alt) / id / "userdata" / "config.json").string();
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SystemError("stat", path, errno);
  // Checked before the open because opening a FIFO for reading would block until a writer came.
  if (!RegularWithinLimit(st)) return Error("invalid runtime config file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The path may name another file by now, so the checks are repeated on the descriptor that is
  // actually read.
  if (::fstat(fd, &st) != 0) return SystemError("stat", path, errno);
  if (!RegularWithinLimit(st)) return Error("invalid runtime config file");
  // One byte more than the limit, so that a file growing after the check is seen: filling the
  // extra byte means too large, whereas exactly the limit is accepted.
  std::string data(static_cast<size_t>(kMaxRuntimeConfigBytes) + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > static_cast<size_t>(kMaxRuntimeConfigBytes)) return Error("runtime config too large");
  data.resize(got);
  json spec = json::parse(data, nullptr, false);
  if (spec.is_discarded()) return Error("invalid runtime config: not JSON");
  return fromSpec(spec);
}

Result<std::string> Inspect(const std::string& runtime, const std::string& id,
                            const InspectOptions& options) {
  if (id.empty()) return Error("missing container ID");
  const Clock::time_point deadline = Clock::now() + options.deadline;
  // Stays as the answer for an unknown runtime name, which thus keeps its own message.
  Result<std::string> value = Error("no supported container runtime detected");
  if (runtime == "containerd") {
    value = ContainerdRoute(id, options, deadline);
  } else if (runtime == "docker") {
    value = DockerRoute(id, options, deadline);
  } else if (runtime == "crio") {
    value = InspectCrio(options.crio_root, id);
  } else {
    return value;
  }
  // The failures of all three routes are folded into this one message; the route's own error text
  // goes no further.
  if (!value.ok()) return Error("Java agent runtime environment unavailable");
  return value;
}

}  // namespace nodeprobe::javaenv
