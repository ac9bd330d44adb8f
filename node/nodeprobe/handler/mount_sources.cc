/*
 * Turns the mount lists of three container runtimes into one map keyed by the path inside the
 * container. Two parsers work on JSON text and share ArrayOf and Text; the Docker and containerd
 * lookups fetch that text and pass it to them. The CRI-O lookup skips the JSON helpers and copies
 * mounts that its reader has already parsed.
 */
#include "node/nodeprobe/handler/mount_sources.h"

#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/crio/adapter.h"
#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/text.h"

namespace nodeprobe::handler {

using base::Error;
using base::Result;
using base::Status;
using nlohmann::json;

namespace {

// A key that is absent or holds something other than a string gives "", so one odd field does not
// fail the whole list.
std::string Text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The array under `key` of a JSON object text; empty when absent.
Result<json> ArrayOf(std::string_view text, const char* key, const char* what) {
  // With exceptions turned off, bad text gives a discarded value, which the object check refuses
  // together with arrays and scalars.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return Error(std::string(what) + " is not a JSON object");
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return json::array();
  return std::move(*it);
}

}  // namespace

Result<VolumeInfo> DockerMountsOf(std::string_view inspect_json) {
  Result<json> mounts = ArrayOf(inspect_json, "Mounts", "container inspect answer");
  if (!mounts.ok()) return mounts.error();
  VolumeInfo out;
  for (const json& m : *mounts) {
    // A mount without an "RW" key counts as read-only and is skipped.
    if (!m.is_object() || !m.value("RW", false)) continue;
    const std::string target = Text(m, "Destination");
    out[target] = MountInfo{Text(m, "Source"), target, Text(m, "Type"), Text(m, "Driver")};
  }
  return out;
}

Result<VolumeInfo> SpecMountsOf(std::string_view spec_json) {
  Result<json> mounts = ArrayOf(spec_json, "mounts", "runtime spec");
  if (!mounts.ok()) return mounts.error();
  VolumeInfo out;
  for (const json& m : *mounts) {
    if (!m.is_object()) continue;
    const std::string target = Text(m, "destination");
    // The driver stays empty here, and the mount options are not looked at, so read-only mounts
    // are kept too.
    out[target] = MountInfo{Text(m, "source"), target, Text(m, "type"), ""};
  }
  return out;
}

Result<VolumeInfo> GetVolumeInfo(const std::string& id) {
  auto docker = client::GetDockerClient();
  if (!docker.ok()) return docker.error();
  Result<std::string> inspect = (*docker)->ContainerInspect(id);
  if (!inspect.ok()) return inspect.error();
  return DockerMountsOf(*inspect);
}

Result<VolumeInfo> GetVolumeInfoEx(const std::string& id) {
  Result<client::LoadedContainer> loaded = client::LoadContainerD(id);
  if (!loaded.ok()) return loaded.error();
  return SpecMountsOf(loaded->container.spec.value);
}

Result<VolumeInfo> GetVolumeInfoCrio(const std::string& host_prefix, const std::string& id) {
  VolumeInfo out;
  const Status read = crio::GetOverlayConfig(host_prefix, id, [&](const crio::OverlayConfig& c) {
    for (const crio::OverlayMount& m : c.mounts) {
      out[m.destination] = MountInfo{m.source, m.destination, m.type, ""};
    }
  });
  // On an error, whatever the callback had put into the local map is discarded.
  if (!read.ok()) return read.error();
  return out;
}

}  // namespace nodeprobe::handler
