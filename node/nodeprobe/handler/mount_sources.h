#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "node/nodeprobe/handler/volumes.h"

namespace nodeprobe::handler {

// The read-write mounts of a Docker inspect object ("Mounts": Source, Destination, Type,
// Driver); read-only ones are left out.
[[nodiscard]] base::Result<VolumeInfo> DockerMountsOf(std::string_view inspect_json);
// Every mount of an OCI runtime spec ("mounts": source, destination, type).
[[nodiscard]] base::Result<VolumeInfo> SpecMountsOf(std::string_view spec_json);

// The mount maps of the three runtimes: Docker inspect, the containerd spec, and the
// CRI-O config.json under the handlers' host prefix
// (var/lib/containers/storage/overlay-containers/<id>/userdata/config.json). The clients' and
// files' errors are returned unchanged.
[[nodiscard]] base::Result<VolumeInfo> GetVolumeInfo(const std::string& id);
[[nodiscard]] base::Result<VolumeInfo> GetVolumeInfoEx(const std::string& id);
[[nodiscard]] base::Result<VolumeInfo> GetVolumeInfoCrio(const std::string& host_prefix,
                                                         const std::string& id);

}  // namespace nodeprobe::handler
