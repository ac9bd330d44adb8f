/*
 * Turns the JSON of API objects into plain structs for pods, endpoints, nodes and secrets. The
 * parsers for these first call ParseObjectMeta, which refuses anything but a JSON object, and then
 * read the rest through Field and the typed helpers built on it. Those helpers turn a missing or
 * wrongly typed member into an empty value, so a partial object still parses. Beyond that, only a
 * foreign kind in ParseEndpoints and bad base64 in ParseSecret are errors. No state is kept
 * between calls.
 */
#include "platform/kube/objects.h"

#include <cstdint>

#include "platform/kube/text.h"

namespace platform::kube {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

// Answers null for a missing key and for a parent that is no object, so lookups can be nested
// without checks in between. The reference points into `object` or at the static null, so the
// result must not outlive the object passed in.
const json& Field(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A caller cannot tell an absent member from an empty one or from one of another type; all three
// read as "".
std::string Str(const json& object, const char* key) {
  const json& v = Field(object, key);
  return v.is_string() ? v.get<std::string>() : "";
}

bool Bool(const json& object, const char* key) {
  const json& v = Field(object, key);
  return v.is_boolean() && v.get<bool>();
}

int32_t Int32(const json& object, const char* key) {
  const json& v = Field(object, key);
  if (!v.is_number_integer()) return 0;
  int64_t n = v.get<int64_t>();
  // Out-of-range numbers become 0 instead of being cut to 32 bits: 3000000000 gives 0, not a
  // negative count. A fraction such as 1.5 was already turned into 0 above.
  return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

std::map<std::string, std::string> StringMap(const json& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

// Entries that are no strings are dropped and the later ones move up: ["a", 1, "b"] gives "a",
// "b".
std::vector<std::string> Strings(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const json& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Quantities arrive as texts; a bare number is kept in its JSON spelling.
std::map<std::string, std::string> Quantities(const json& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (const auto& [k, v] : object.items()) {
    if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (v.is_number()) {
      // So "500m" stays 500m, and the number 2 becomes the text "2"; no unit is interpreted here.
      out[k] = v.dump();
    }
  }
  return out;
}

Container ParseContainer(const json& c) {
  Container out;
  out.name = Str(c, "name");
  out.image = Str(c, "image");
  out.command = Strings(Field(c, "command"));
  out.args = Strings(Field(c, "args"));
  const json& env = Field(c, "env");
  if (env.is_array()) {
    for (const json& e : env) {
      // Only the presence of the reference is recorded; the config map is not looked up, so the
      // value is normally empty when this is true. Other sources, such as a secretKeyRef, leave it
      // false.
      const bool from_config_map = Field(Field(e, "valueFrom"), "configMapKeyRef").is_object();
      // Filled by position, here and in the other push_back calls with braces: the order has to
      // follow the struct's declaration, and two swapped strings would still compile.
      out.env.push_back({Str(e, "name"), Str(e, "value"), from_config_map});
    }
  }
  const json& resources = Field(c, "resources");
  out.resources.limits = Quantities(Field(resources, "limits"));
  out.resources.requests = Quantities(Field(resources, "requests"));
  const json& ports = Field(c, "ports");
  if (ports.is_array()) {
    for (const json& p : ports) {
      out.ports.push_back({Str(p, "name"), Int32(p, "containerPort"), Str(p, "protocol")});
    }
  }
  return out;
}

// Each of the three states is tested on its own, so the result holds whatever the JSON has: none
// set for an empty state, or more than one if the server sent them.
ContainerState ParseState(const json& state) {
  ContainerState out;
  if (const json& r = Field(state, "running"); r.is_object()) {
    out.running = ContainerState::Running{Str(r, "startedAt")};
  }
  if (const json& w = Field(state, "waiting"); w.is_object()) {
    out.waiting = ContainerState::Waiting{Str(w, "reason")};
  }
  if (const json& t = Field(state, "terminated"); t.is_object()) {
    out.terminated = ContainerState::Terminated{Str(t, "reason"), Int32(t, "exitCode"),
                                                Str(t, "startedAt"), Str(t, "finishedAt")};
  }
  return out;
}

std::vector<ContainerStatus> ParseStatuses(const json& statuses) {
  std::vector<ContainerStatus> out;
  if (!statuses.is_array()) return out;
  for (const json& cs : statuses) {
    out.push_back({Str(cs, "name"), Str(cs, "containerID"), Str(cs, "image"), Str(cs, "imageID"),
                   Bool(cs, "ready"), Int32(cs, "restartCount"), ParseState(Field(cs, "state"))});
  }
  return out;
}

// An absent status arrives as null and gives empty texts and empty lists. The three kinds of
// containers share one format but stay in separate lists, so a caller can tell them apart.
PodStatus ParsePodStatus(const json& status) {
  PodStatus out;
  out.phase = Str(status, "phase");
  out.pod_ip = Str(status, "podIP");
  out.host_ip = Str(status, "hostIP");
  out.start_time = Str(status, "startTime");
  out.container_statuses = ParseStatuses(Field(status, "containerStatuses"));
  out.init_container_statuses = ParseStatuses(Field(status, "initContainerStatuses"));
  out.ephemeral_container_statuses = ParseStatuses(Field(status, "ephemeralContainerStatuses"));
  return out;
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
    // A port outside 1 to 65535, or one given as a text, is stored as 0 while its entry is kept:
    // 443 stays 443, 70000 becomes 0.
    if (port.is_number_integer() && port.get<int64_t>() > 0 && port.get<int64_t>() <= 65535) {
      number = static_cast<int32_t>(port.get<int64_t>());
    }
    out.push_back({Str(p, "name"), number, Str(p, "protocol")});
  }
  return out;
}

}  // namespace

// Missing metadata is no error; it gives an ObjectMeta with empty fields, so callers that need a
// name have to check for it.
Result<ObjectMeta> ParseObjectMeta(const json& object) {
  if (!object.is_object()) return Error("object is not a JSON object");
  const json& meta = Field(object, "metadata");
  ObjectMeta m;
  m.name = Str(meta, "name");
  m.namespace_ = Str(meta, "namespace");
  m.uid = Str(meta, "uid");
  m.resource_version = Str(meta, "resourceVersion");
  m.labels = StringMap(Field(meta, "labels"));
  m.annotations = StringMap(Field(meta, "annotations"));
  m.creation_timestamp = Str(meta, "creationTimestamp");
  const json& owners = Field(meta, "ownerReferences");
  if (owners.is_array()) {
    for (const json& o : owners) m.owner_references.push_back({Str(o, "kind"), Str(o, "name")});
  }
  return m;
}

Result<Endpoints> ParseEndpoints(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  std::string kind = Str(object, "kind");
  // An empty kind passes, because the items of a list usually come without one. A kind that is no
  // string also reads as empty.
  if (!kind.empty() && kind != "Endpoints")
    return Error("object of kind " + kind + " is no Endpoints");
  Endpoints e;
  e.metadata = std::move(*meta);
  const json& subsets = Field(object, "subsets");
  if (subsets.is_array()) {
    for (const json& s : subsets) {
      // Ready and not-ready addresses are kept apart within their subset, together with the ports
      // that apply to both.
      e.subsets.push_back({Addresses(Field(s, "addresses")),
                           Addresses(Field(s, "notReadyAddresses")), Ports(Field(s, "ports"))});
    }
  }
  return e;
}

// Unlike ParseEndpoints this does not look at the kind, so any JSON object yields a Pod, with
// empty fields where spec or status lack them.
Result<Pod> ParsePod(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  Pod p;
  p.metadata = std::move(*meta);
  const json& spec = Field(object, "spec");
  p.spec.node_name = Str(spec, "nodeName");
  p.spec.host_network = Bool(spec, "hostNetwork");
  const json& containers = Field(spec, "containers");
  if (containers.is_array()) {
    for (const json& c : containers) p.spec.containers.push_back(ParseContainer(c));
  }
  p.status = ParsePodStatus(Field(object, "status"));
  return p;
}

Result<Node> ParseNode(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  Node n;
  n.metadata = std::move(*meta);
  const json& status = Field(object, "status");
  const json& addresses = Field(status, "addresses");
  if (addresses.is_array()) {
    for (const json& a : addresses) n.addresses.push_back({Str(a, "type"), Str(a, "address")});
  }
  // Kept as texts, for example "16Gi"; comparing or adding them is left to the caller.
  n.capacity = Quantities(Field(status, "capacity"));
  n.allocatable = Quantities(Field(status, "allocatable"));
  const json& info = Field(status, "nodeInfo");
  // Ten strings by position: a new or moved field in the struct needs the same change here.
  n.node_info = {Str(info, "machineID"),       Str(info, "systemUUID"),
                 Str(info, "bootID"),          Str(info, "kernelVersion"),
                 Str(info, "osImage"),         Str(info, "containerRuntimeVersion"),
                 Str(info, "kubeletVersion"),  Str(info, "kubeProxyVersion"),
                 Str(info, "operatingSystem"), Str(info, "architecture")};
  return n;
}

Result<Secret> ParseSecret(const json& object) {
  Result<ObjectMeta> meta = ParseObjectMeta(object);
  if (!meta.ok()) return meta.error();
  Secret s;
  s.metadata = std::move(*meta);
  const json& data = Field(object, "data");
  if (data.is_object()) {
    for (const auto& [k, v] : data.items()) {
      // Values that are no strings are skipped, which also keeps get_ref below from throwing on a
      // type mismatch.
      if (!v.is_string()) continue;
      std::optional<std::string> raw = DecodeBase64(v.get_ref<const std::string&>());
      // One undecodable value fails the whole Secret, so a caller never gets a part of it. The
      // message names the key and leaves the value out.
      if (!raw) return Error("illegal base64 data in Secret key \"" + k + "\"");
      // Holds the decoded bytes, not the base64 text: "YWJj" is stored as "abc".
      s.data[k] = std::move(*raw);
    }
  }
  return s;
}

}  // namespace platform::kube
