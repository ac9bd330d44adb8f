#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::kube {

// The parts of the Kubernetes objects that the probes read. Parsing is lenient like the API's
// own clients: a missing or mistyped field reads as empty; only a non-object fails.

struct OwnerReference {
  std::string kind;
  std::string name;
};

struct ObjectMeta {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::string resource_version;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::string creation_timestamp;  // RFC 3339 text as the API wrote it
  std::vector<OwnerReference> owner_references;
};

struct EndpointAddress {
  std::string ip;
  std::string hostname;
  std::string node_name;
};

struct EndpointPort {
  std::string name;
  int32_t port = 0;
  std::string protocol;
};

struct EndpointSubset {
  std::vector<EndpointAddress> addresses;  // ready
  std::vector<EndpointAddress> not_ready_addresses;
  std::vector<EndpointPort> ports;
};

struct Endpoints {
  ObjectMeta metadata;
  std::vector<EndpointSubset> subsets;
};

struct EnvVar {
  std::string name;
  std::string value;  // empty for values taken from a source (valueFrom)
  bool from_config_map_key = false;  // valueFrom names a ConfigMap key
};

struct ContainerPort {
  std::string name;
  int32_t container_port = 0;
  std::string protocol;
};

// Quantities as the API wrote them ("500m", "1Gi"), by resource name.
struct ResourceRequirements {
  std::map<std::string, std::string> limits;
  std::map<std::string, std::string> requests;
};

struct Container {
  std::string name;
  std::string image;
  std::vector<std::string> command;
  std::vector<std::string> args;
  std::vector<EnvVar> env;
  ResourceRequirements resources;
  std::vector<ContainerPort> ports;
};

struct PodSpec {
  std::string node_name;
  bool host_network = false;
  std::vector<Container> containers;
};

// At most one of the three is set; times are RFC 3339 texts.
struct ContainerState {
  struct Running {
    std::string started_at;
  };
  struct Waiting {
    std::string reason;
  };
  struct Terminated {
    std::string reason;
    int32_t exit_code = 0;
    std::string started_at;
    std::string finished_at;
  };
  std::optional<Running> running;
  std::optional<Waiting> waiting;
  std::optional<Terminated> terminated;
};

struct ContainerStatus {
  std::string name;
  std::string container_id;  // with its runtime scheme, such as "containerd://<id>"
  std::string image;
  std::string image_id;
  bool ready = false;
  int32_t restart_count = 0;
  ContainerState state;
};

struct PodStatus {
  std::string phase;
  std::string pod_ip;
  std::string host_ip;
  std::string start_time;
  std::vector<ContainerStatus> container_statuses;  // the main containers only
  std::vector<ContainerStatus> init_container_statuses;
  std::vector<ContainerStatus> ephemeral_container_statuses;
};

struct Pod {
  ObjectMeta metadata;
  PodSpec spec;
  PodStatus status;
};

struct NodeAddress {
  std::string type;  // "InternalIP", "Hostname", ...
  std::string address;
};

struct NodeSystemInfo {
  std::string machine_id;
  std::string system_uuid;
  std::string boot_id;
  std::string kernel_version;
  std::string os_image;
  std::string container_runtime_version;
  std::string kubelet_version;
  std::string kube_proxy_version;
  std::string operating_system;
  std::string architecture;
};

struct Node {
  ObjectMeta metadata;
  std::vector<NodeAddress> addresses;
  std::map<std::string, std::string> capacity;  // quantities as written
  std::map<std::string, std::string> allocatable;
  NodeSystemInfo node_info;
};

struct Secret {
  ObjectMeta metadata;
  std::map<std::string, std::string> data;  // base64-decoded
};

template <typename T>
struct List {
  std::string resource_version;
  std::vector<T> items;
};

base::Result<ObjectMeta> ParseObjectMeta(const nlohmann::json& object);
// Fails also for an object whose "kind", when present, is not "Endpoints".
base::Result<Endpoints> ParseEndpoints(const nlohmann::json& object);
base::Result<Pod> ParsePod(const nlohmann::json& object);
base::Result<Node> ParseNode(const nlohmann::json& object);
// Fails when a data value is not valid base64.
base::Result<Secret> ParseSecret(const nlohmann::json& object);

// Parses every item of a list object with `parse`; fails on the first bad item.
template <typename T, typename Parse>
base::Result<List<T>> ParseList(const nlohmann::json& list, Parse parse) {
  if (!list.is_object()) return base::Error("list is not a JSON object");
  List<T> out;
  const auto meta = list.find("metadata");
  if (meta != list.end() && meta->is_object()) {
    auto rv = meta->find("resourceVersion");
    if (rv != meta->end() && rv->is_string())
      out.resource_version = rv->template get<std::string>();
  }
  const auto items = list.find("items");
  if (items == list.end() || !items->is_array()) return out;
  for (const nlohmann::json& item : *items) {
    base::Result<T> parsed = parse(item);
    if (!parsed.ok()) return parsed.error();
    out.items.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace platform::kube
