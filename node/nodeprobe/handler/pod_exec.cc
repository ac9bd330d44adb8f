/*
 * Runs a command in a container through the pod exec API and hands its output over line by line.
 * The longer overload finds the container in the node's pod list before it asks for credentials,
 * so an unknown id costs no configuration lookup. The shorter one supplies the shared client, the
 * node name and the in-cluster configuration, then delegates.
 */
#include "node/nodeprobe/handler/pod_exec.h"

#include <cstdlib>

#include "node/nodeprobe/handler/container_id.h"
#include "node/nodeprobe/pkg/client/clients.h"

namespace nodeprobe::handler {

using base::Error;
using base::Status;

namespace {

// Each piece includes its line feed: "a\nb\nc" gives "a\n" and "b\n", and the search ends at "c".
void PassLines(const std::string& text, const LineCallback& cb) {
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    cb(text.substr(start, nl + 1 - start));
  }
}

}  // namespace

Status ExecuteCommandEx(const platform::kube::Client& client, const std::string& node_name,
                        const ExecConfigSource& exec_config,
                        const std::string& container_id, const std::vector<std::string>& command,
                        const LineCallback& cb, const platform::kube::ExecLimits& limits) {
  auto pods = client.ListPods("", "", "spec.nodeName=" + node_name);
  if (!pods.ok()) return pods.error();
  std::optional<PodContainer> target = FindContainer(pods->items, container_id);
  if (!target) return Error("container not found");
  base::Result<platform::kube::Config> config = exec_config();
  if (!config.ok()) return config.error();
  const std::string url = platform::kube::PodExecUrl(config->host, target->ns, target->pod,
                                                     target->container, command, true);
  auto out = platform::kube::Exec(*config, url, limits);
  if (!out.ok()) return out.error();
  // Both streams are complete by now, so the order in which the command mixed them is not kept.
  PassLines(out->out, cb);
  PassLines(out->err, cb);
  return base::Ok();
}

Status ExecuteCommandEx(const std::string& container_id, const std::vector<std::string>& command,
                        bool, const LineCallback& cb) {
  auto client = client::GetKubernetesClient();
  if (!client.ok()) return client.error();
  const char* node = std::getenv("NODE_NAME");
  // The exec runs with the pod's own service account whatever the shared client was made from.
  auto in_cluster = [] {
    return platform::kube::InClusterConfig(platform::kube::InClusterSource::FromEnvironment());
  };
  // An unset NODE_NAME is replaced by "", because a std::string must not be built from a null
  // pointer.
  return ExecuteCommandEx(**client, node == nullptr ? "" : node, in_cluster, container_id,
                          command, cb);
}

}  // namespace nodeprobe::handler
