/*
 * Answers HTTP requests for a container's inspect record, statistics and log. Inspect and
 * statistics share one path: check the id, ask the adapter of the configured runtime, then turn
 * its result into JSON or an error status. The log goes another way: the id is looked up among
 * this node's pods and the text is fetched from the Kubernetes API, so no runtime adapter is
 * involved.
 */
#include "node/nodeprobe/handler/container.h"

#include "node/nodeprobe/handler/container_id.h"
#include "node/nodeprobe/handler/parse_int.h"
#include "node/nodeprobe/pkg/cgroup/restart_count.h"
#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/containerd/adapter.h"
#include "node/nodeprobe/pkg/crio/adapter.h"
#include "node/nodeprobe/pkg/docker/adapter.h"

namespace nodeprobe::handler {
namespace {

using base::Error;
using base::Result;
using platform::http::Request;
using platform::http::Response;

constexpr size_t kMaxLogBytes = 16u << 20;

enum class Want { kInspect, kStats };

// The adapter's answer for the runtime detected at start; none for a runtime without one.
std::optional<Result<std::string>> AskRuntime(const std::string& runtime, Want want,
                                              const std::string& id) {
  if (runtime == "containerd") {
    return want == Want::kInspect ? containerd::GetContainerInspect(id)
                                  : containerd::GetContainerStats(id);
  }
  if (runtime == "docker") {
    return want == Want::kInspect ? docker::GetContainerInspect(id) : docker::GetContainerStats(id);
  }
  if (runtime == "crio") {
    return want == Want::kInspect
               ? crio::GetContainerInspect(config::HostPathPrefixSnapshot(), id)
               : crio::GetContainerStats(id);
  }
  return std::nullopt;
}

void Answer(Request& req, Response& res, Want want) {
  const std::string id(req.Var("containerid"));
  // Checked before the runtime is looked at, so an unusable id gets 404 even where the runtime is
  // unsupported.
  if (!IsSafeContainerId(id)) return platform::http::Fail(res, 404, "containerid missing");
  std::optional<Result<std::string>> out = AskRuntime(config::GetConfig()->Runtime, want, id);
  // Two layers of failure: an empty optional means no adapter was asked (400), while an error
  // inside it came from the adapter (500).
  if (!out) return platform::http::Fail(res, 400, "unsupported container runtime");
  if (!out->ok()) return platform::http::Fail(res, 500, out->error().Text());
  platform::http::Json(res, std::move(**out));
}

}  // namespace

void GetContainerInspectHandler(Request& req, Response& res) { Answer(req, res, Want::kInspect); }

void GetContainerStatsHandler(Request& req, Response& res) { Answer(req, res, Want::kStats); }

void GetContainerLogHandler(Request& req, Response& res) {
  const std::string id(req.Var("containerid"));
  if (!IsSafeContainerId(id)) return platform::http::Fail(res, 404, "containerid missing");
  // Set before the fetch, so an error text goes out with the same content type as a log.
  res.SetHeader("Content-Type", "text/plain; charset=utf8");
  base::Status s = getContainerLogsContainerd(
      id, req.Var("tail"), [&res](std::string_view log) { res.body.assign(log); });
  if (!s.ok()) {
    res.status = 500;
    res.body = s.error().Text();
  }
}

base::Status getContainerLogsContainerd(const std::string& id, std::string_view tail,
                                        const std::function<void(std::string_view)>& write) {
  Result<std::shared_ptr<const platform::kube::Client>> kube = client::GetKubernetesClient();
  if (!kube.ok()) return kube.error();
  Result<std::vector<platform::kube::Pod>> pods = cgroup::ListNodePods();
  if (!pods.ok()) return pods.error();
  std::optional<PodContainer> target = FindContainer(*pods, id);
  if (!target) return Error("container not found");
  // Parsed only after the container is found, so an unknown id is reported ahead of a bad tail. A
  // leading 0 means octal: "010" asks for 8 lines.
  Result<int64_t> lines = ParseIntAnyBase(tail);
  if (!lines.ok()) return lines.error();
  platform::kube::PodLogOptions options;
  options.tail_lines = *lines;
  options.max_body_bytes = kMaxLogBytes;
  options.time_limit = std::chrono::seconds(30);
  Result<std::string> log = (*kube)->GetPodLog(target->ns, target->pod, target->container, options);
  if (!log.ok()) {
    if (platform::kube::IsPodLogTooLarge(log.error())) return Error("log too large");
    return log.error();
  }
  // Reached only with the complete log in hand, so a failure never leaves part of one with the
  // caller.
  write(*log);
  return base::Ok();
}

}  // namespace nodeprobe::handler
