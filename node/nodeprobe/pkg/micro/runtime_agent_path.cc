/*
 * Finds the "-javaagent:" path in the command line that containerd, Docker or CRI-O records for a
 * container. Each route fetches its runtime's record, takes the argument list out of it and hands
 * the list to ExtractJavaAgentPath. A failed fetch and a command line without an agent give
 * different error texts.
 */
#include "node/nodeprobe/pkg/micro/runtime_agent_path.h"

#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/crio/adapter.h"
#include "node/nodeprobe/pkg/javaenv/javaenv.h"
#include "node/nodeprobe/pkg/micro/agent_path.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::micro {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

}  // namespace

// Turns the empty optional into an error, so that Docker's two lists can be tried in turn as
// results.
Result<std::string> extractJavaAgentPath(const std::vector<std::string>& list) {
  std::optional<std::string> path = ExtractJavaAgentPath(list);
  if (!path) return Error("javaagent path not found");
  return *path;
}

Result<std::string> InspectContainerdImageForQuorixPath(const std::string& id) {
  Result<client::LoadedContainer> loaded = client::LoadContainerD(id);
  if (!loaded.ok()) return Error("error=" + loaded.error().Text());
  // With exceptions off, malformed JSON comes back as a discarded value, which has to be tested
  // before use.
  json spec = json::parse(loaded->container.spec.value, nullptr, false);
  if (spec.is_discarded()) {
    return Error("failed to get container spec for " + id + ": invalid runtime spec");
  }
  // A spec without process.args yields an empty list and so ends in the not-found error below.
  std::optional<std::string> path = ExtractJavaAgentPath(javaenv::StringsAt(spec, "process", "args"));
  if (!path) return Error("javaAgentPathNotFound-contaier:" + id);
  return *path;
}

Result<std::string> JavaAgentPathOfDockerInspect(const std::string& inspect,
                                                 const std::string& id) {
  json object = json::parse(inspect, nullptr, false);
  Result<std::string> path = extractJavaAgentPath(javaenv::StringsAt(object, "Config", "Cmd"));
  // Entrypoint is read only when Cmd has no agent, so Cmd wins when both name one. The error of
  // either list is then replaced by one naming the container.
  if (!path.ok()) path = extractJavaAgentPath(javaenv::StringsAt(object, "Config", "Entrypoint"));
  if (!path.ok()) return Error("Java agent path not found in container " + id);
  return path;
}

Result<std::string> InspectDockerImageForQuorixPath(const std::string& id) {
  util::Debugf("execDebug", "InspectDockerImageForQuorixPath start");
  auto docker = client::GetDockerClient();
  if (!docker.ok()) return Error("failed to create Docker client: " + docker.error().Text());
  Result<std::string> inspect = (*docker)->ContainerInspect(id);
  if (!inspect.ok()) {
    util::Debugf("execDebug", "containerJSON ERR=%v", inspect.error().Text());
    return Error("failed to inspect container " + id + ": " + inspect.error().Text());
  }
  // The inspect object holds the container's environment: only its id goes to the log.
  util::Debugf("execDebug", "containerJSON=%v", id);
  return JavaAgentPathOfDockerInspect(*inspect, id);
}

Result<std::string> InspectCrioImageForQuorixPath(const std::string& id) {
  // Set by the callback during the read. Still empty after a successful read, it means that the
  // arguments hold no agent, which is kept apart from a read error.
  std::optional<std::string> path;
  base::Status read = crio::GetOverlayConfig("/rootfs", id, [&](const crio::OverlayConfig& c) {
    path = ExtractJavaAgentPath(c.process_args);
  });
  if (!read.ok()) return read.error();
  if (!path) return Error("javaagent path not found");
  return *path;
}

}  // namespace nodeprobe::micro
