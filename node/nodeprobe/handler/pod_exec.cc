#include "node/nodeprobe/handler/pod_exec.h"

#include <cstdlib>

#include "node/nodeprobe/handler/kube_client.h"

namespace nodeprobe::handler {

using base::Error;
using base::Status;

namespace {

// The second piece of the id split at "//", or the whole id when it holds no "//".
std::string SecondPiece(const std::string& id) {
  const size_t first = id.find("//");
  if (first == std::string::npos) return id;
  const size_t next = id.find("//", first + 2);
  return id.substr(first + 2, next == std::string::npos ? std::string::npos : next - first - 2);
}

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
  const platform::kube::Pod* pod = nullptr;
  std::string container;
  for (const platform::kube::Pod& p : pods->items) {
    for (const platform::kube::ContainerStatus& st : p.status.container_statuses) {
      if (SecondPiece(st.container_id) != container_id) continue;
      pod = &p;
      container = st.name;
    }
  }
  if (pod == nullptr) return Error("container not found");
  base::Result<platform::kube::Config> config = exec_config();
  if (!config.ok()) return config.error();
  const std::string url = platform::kube::PodExecUrl(
      config->host, pod->metadata.namespace_, pod->metadata.name, container, command, true);
  auto out = platform::kube::Exec(*config, url, limits);
  if (!out.ok()) return out.error();
  PassLines(out->out, cb);
  PassLines(out->err, cb);
  return base::Ok();
}

Status ExecuteCommandEx(const std::string& container_id, const std::vector<std::string>& command,
                        bool, const LineCallback& cb) {
  auto client = KubernetesClient();
  if (!client.ok()) return client.error();
  const char* node = std::getenv("NODE_NAME");
  // The exec runs with the pod's own service account whatever the shared client was made from.
  auto in_cluster = [] {
    return platform::kube::InClusterConfig(platform::kube::InClusterSource::FromEnvironment());
  };
  return ExecuteCommandEx(**client, node == nullptr ? "" : node, in_cluster, container_id,
                          command, cb);
}

}  // namespace nodeprobe::handler
