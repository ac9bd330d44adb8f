/*
 * Builds the pods and configurations that tests feed in. MakePod expands a list of TestContainer
 * values into one pod, filling the spec and status lists side by side, while ConfigWith makes a
 * fresh shared config per call that is const once returned.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node/nodeprobe/pkg/config/config.h"
#include "platform/kube/objects.h"

namespace nodeprobe::pods::testing {

// A container of a test pod: its spec entries and the status the kubelet reports for it.
struct TestContainer {
  std::string name = "app";
  std::vector<platform::kube::EnvVar> env = {{"POD_NAME", "p"}};
  std::string id = "containerd://abc";  // empty: no status
  std::string state = "running";        // "running", "waiting", "terminated" or ""
};

inline platform::kube::Pod MakePod(const std::string& uid, const std::string& node,
                                   const std::vector<TestContainer>& containers,
                                   const std::map<std::string, std::string>& labels = {}) {
  platform::kube::Pod pod;
  pod.metadata.name = "pod-" + uid;
  pod.metadata.namespace_ = "app";
  pod.metadata.uid = uid;
  pod.metadata.labels = labels;
  pod.spec.node_name = node;
  for (const TestContainer& c : containers) {
    platform::kube::Container spec;
    spec.name = c.name;
    spec.env = c.env;
    pod.spec.containers.push_back(spec);
    // The spec entry is already added here, so a container without an id leaves the status list
    // shorter than the spec list. Match the two by name, not by index.
    if (c.id.empty()) continue;
    platform::kube::ContainerStatus st;
    st.name = c.name;
    st.container_id = c.id;
    // A state string other than the three tested here, such as "", sets none of the members,
    // giving a status that has an id but no state.
    if (c.state == "running") st.state.running = platform::kube::ContainerState::Running{};
    if (c.state == "waiting") st.state.waiting = platform::kube::ContainerState::Waiting{};
    if (c.state == "terminated") {
      st.state.terminated = platform::kube::ContainerState::Terminated{};
    }
    pod.status.container_statuses.push_back(st);
  }
  return pod;
}

inline std::shared_ptr<const config::Config> ConfigWith(
    void (*edit)(config::Config&) = nullptr) {
  auto conf = std::make_shared<config::Config>();
  conf->InspectQuorixAgentPathFromProc = false;
  // Runs after the default above, so an edit can turn the inspection back on.
  if (edit != nullptr) edit(*conf);
  return conf;
}

}  // namespace nodeprobe::pods::testing
