#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::kube {

// The parts of the Kubernetes objects that the probes read. Parsing is lenient like the API's
// own clients: a missing or mistyped field reads as empty; only a non-object fails.

struct ObjectMeta {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::string resource_version;
  std::map<std::string, std::string> labels;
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

struct Pod {
  ObjectMeta metadata;
  std::string node_name;
  std::string phase;
  std::string pod_ip;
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
