#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/nodeprobe/handler/pod_exec.h"
#include "platform/http/message.h"

namespace nodeprobe::handler {

// One mount of a container as its runtime records it.
struct MountInfo {
  std::string Source;
  std::string Target;  // the destination inside the container
  std::string MountType;
  std::string Driver;
};

// The mounts of a container by destination; a later mount of a destination replaces an earlier.
using VolumeInfo = std::map<std::string, MountInfo>;

// One file system of "df" inside a container, joined with its mount; JSON keys are the field
// names in this order, "Driver" left out when empty.
struct VolumeUsage {
  std::string Source;
  std::string Driver;
  std::string Mount;
  std::string MountType;
  int64_t Total = 0;  // bytes
  int64_t Used = 0;   // bytes, from the use percentage
  double UsedPercent = 0;
};

// The local addresses of a container's listening and established TCP sockets.
struct Netstat {
  std::vector<std::string> Listen;
  std::vector<std::string> Outer;
};

// The entry of one "df" output line, or none for the heading, wrapped lines, tmpfs, shm and the
// runtime's own overlay mounts.
std::optional<VolumeUsage> ParseDfLine(std::string_view line, const VolumeInfo& mounts);
// Adds the local address of one "ss -at" output line of five fields in state LISTEN or ESTAB.
void ApplySsLine(std::string_view line, Netstat& out);

[[nodiscard]] base::Result<std::string> EncodeVolumeUsages(const std::vector<VolumeUsage>& list);
[[nodiscard]] base::Result<std::string> EncodeNetstat(const Netstat& n);

using MountSource = std::function<base::Result<VolumeInfo>(const std::string& container_id)>;
using CommandRunner = std::function<base::Status(
    const std::string& container_id, const std::vector<std::string>& command,
    const LineCallback& cb)>;

// What the two routes ask of the container runtimes. The socket tests run on every request; an
// unset function answers with an error naming what is missing.
struct RuntimeCalls {
  std::function<bool()> docker_enabled;
  std::function<bool()> containerd_enabled;
  MountSource docker_mounts;      // Docker inspect: the read-write mounts
  MountSource containerd_mounts;  // the OCI spec's mounts
  MountSource crio_mounts;        // the CRI-O config.json mounts
  CommandRunner docker_exec;      // Docker exec
  CommandRunner pod_exec;         // the pod exec API
};

// The calls of the running probe: the runtime socket tests, the runtime clients and the pod exec
// API. Thread-safe.
RuntimeCalls CurrentRuntimeCalls();

// "/container/{containerid}/volumes": 503 while collect_enabled is off, else the "df" entries.
void ServeContainerVolumes(const RuntimeCalls& calls, bool collect_enabled,
                           const std::string& container_id, platform::http::Response& res);
// "/container/{containerid}/netstat": "ss -at" by Docker exec or pod exec; nothing on others.
void ServeContainerNetstat(const RuntimeCalls& calls, const std::string& container_id,
                           platform::http::Response& res);

void GetContainerVolumeHandler(platform::http::Request& req, platform::http::Response& res);
void GetContainerNetstatHandler(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
