/*
 * Screens container ids before they are used and finds which pod in a list holds a given id.
 */
#include "node/nodeprobe/handler/container_id.h"

#include "node/nodeprobe/pkg/cgroup/restart_count.h"

namespace nodeprobe::handler {

bool IsSafeContainerId(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<PodContainer> FindContainer(const std::vector<platform::kube::Pod>& pods,
                                          const std::string& id) {
  std::optional<PodContainer> found;
  for (const platform::kube::Pod& pod : pods) {
    for (const platform::kube::ContainerStatus& cs : pod.status.container_statuses) {
      if (cgroup::StatusContainerId(cs.container_id) == id) {
        // The search goes on, so a later match replaces this one.
        found = PodContainer{pod.metadata.namespace_, pod.metadata.name, cs.name};
      }
    }
  }
  return found;
}

}  // namespace nodeprobe::handler
