#include "platform/kube/objects.h"

#include "platform/kube/text.h"

namespace platform::kube {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

const json& Field(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string Str(const json& object, const char* key) {
  const json& v = Field(object, key);
  return v.is_string() ? v.get<std::string>() : "";
}

std::vector<EndpointAddress> Addresses(const json& list) {
  std::vector<EndpointAddress> out;
  if (!list.is_array()) return out;
  for (const json& a : list) {
    out.push_back({Str(a, "ip"), Str(a, "hostname"), Str(a, "nodeName")});
  }
  return out;
}

std::vector<EndpointPort> Ports(const json& list) {
  std::vector<EndpointPort> out;
  if (!list.is_array()) return out;
  for (const json& p : list) {
    const json& port = Field(p, "port");
    int32_t number = 0;
    if (port.is_number_integer() && port.get<int64_t>() > 0 && port.get<int64_t>() <= 65535) {
      number = static_cast<int32_t>(port.get<int64_t>());
    }
    out.push_back({Str(p, "name"), number, Str(p, "protocol")});
  }
  return out;
}

}  // namespace

Result<ObjectMeta> ParseObjectMeta(const json& object) {
  if (!object.is_object()) return Error("object is not a JSON object");
  const json& meta = Field(object, "metadata");
  ObjectMeta m;
  m.name = Str(meta, "name");
  m.namespace_ = Str(meta, "namespace");
  m.uid = Str(meta, "uid");
  m.resource_version = Str(meta, "resourceVersion");
  const json& labels = Field(meta, "labels");
  if (labels.is_object()) {
    for (const auto& [k, v] : labels.items()) {
      if (v.is_string()) m.labels[k] = v.get<std::string>();
    }
  }
  return m;
}

Result<Endpoints> ParseEndpoints(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  std::string kind = Str(object, "kind");
  if (!kind.empty() && kind != "Endpoints")
    return Error("object of kind " + kind + " is no Endpoints");
  Endpoints e;
  e.metadata = std::move(*meta);
  const json& subsets = Field(object, "subsets");
  if (subsets.is_array()) {
    for (const json& s : subsets) {
      e.subsets.push_back({Addresses(Field(s, "addresses")),
                           Addresses(Field(s, "notReadyAddresses")), Ports(Field(s, "ports"))});
    }
  }
  return e;
}

Result<Pod> ParsePod(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  Pod p;
  p.metadata = std::move(*meta);
  p.node_name = Str(Field(object, "spec"), "nodeName");
  p.phase = Str(Field(object, "status"), "phase");
  p.pod_ip = Str(Field(object, "status"), "podIP");
  return p;
}

Result<Secret> ParseSecret(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  Secret s;
  s.metadata = std::move(*meta);
  const json& data = Field(object, "data");
  if (data.is_object()) {
    for (const auto& [k, v] : data.items()) {
      if (!v.is_string()) continue;
      std::optional<std::string> raw = DecodeBase64(v.get_ref<const std::string&>());
      if (!raw) return Error("illegal base64 data in Secret key \"" + k + "\"");
      s.data[k] = std::move(*raw);
    }
  }
  return s;
}

}  // namespace platform::kube
