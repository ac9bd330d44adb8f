/*
 * Writes a container record as one JSON object in the layout of Docker's inspect answer. ToJson
 * opens the object and passes a single Writer through the section helpers, so the order of the
 * calls is the order of the keys. Values the record holds are copied in, and the remaining keys
 * get a fixed null, zero, false, empty text or empty list, so readers find the full set of keys.
 * Each section helper closes what it opens, because the next one goes on at the same level.
 */
#include "node/nodeprobe/pkg/model/container_info.h"

#include "platform/json/writer.h"

namespace nodeprobe::model {
namespace {

using platform::json::Writer;

// Like the three helpers after it, this adds members to the object currently open, so the caller
// must have begun one.
void Nulls(Writer& w, std::initializer_list<const char*> keys) {
  for (const char* k : keys) w.Key(k).Null();
}

void Zeros(Writer& w, std::initializer_list<const char*> keys) {
  // The explicit int64_t gives the zero a definite integer type instead of leaving a bare 0 to
  // overload resolution.
  for (const char* k : keys) w.Member(k, int64_t{0});
}

void Falses(Writer& w, std::initializer_list<const char*> keys) {
  for (const char* k : keys) w.Member(k, false);
}

void Empties(Writer& w, std::initializer_list<const char*> keys) {
  for (const char* k : keys) w.Member(k, "");
}

// Writes an empty array, "[]", and not null; use Nulls for keys whose value must be null.
void NullList(Writer& w, const char* key) { w.Key(key).BeginArray().EndArray(); }

void WriteState(Writer& w, const ContainerState& s) {
  w.Key("State").BeginObject().Member("Status", s.Status).Member("Running", s.Running);
  w.Member("Paused", s.Paused).Member("Restarting", s.Restarting).Member("OOMKilled", s.OOMKilled);
  w.Member("Dead", s.Dead).Member("Pid", s.Pid).Member("ExitCode", s.ExitCode);
  w.Member("Error", s.Error).Member("StartedAt", s.StartedAt).Member("FinishedAt", s.FinishedAt);
  w.EndObject();
}

// Only Memory, CPUPeriod, CPUQuota and CPUShares come from the record; every other value is
// constant. The choice between null and an empty list is made key by key, so moving a key from
// Nulls to NullList changes the output.
void WriteHostConfig(Writer& w, const HostConfig& h) {
  w.Key("HostConfig").BeginObject();
  NullList(w, "Binds");
  w.Member("ContainerIDFile", "");
  // Two objects are opened here but only the inner Config is closed; the next line closes
  // LogConfig.
  w.Key("LogConfig").BeginObject().Member("Type", "").Key("Config").BeginObject().EndObject();
  w.EndObject();
  w.Member("NetworkMode", "").Key("PortBindings").Null();
  w.Key("RestartPolicy").BeginObject().Member("Name", "").Member("MaximumRetryCount", int64_t{0});
  // Closes RestartPolicy, so that AutoRemove lands in HostConfig.
  w.EndObject();
  w.Member("AutoRemove", false).Member("VolumeDriver", "");
  Nulls(w, {"VolumesFrom", "CapAdd", "CapDrop", "Capabilities"});
  w.Member("CgroupnsMode", "");
  Nulls(w, {"Dns", "DnsOptions", "DnsSearch", "ExtraHosts", "GroupAdd"});
  w.Member("IpcMode", "").Member("Cgroup", "").Key("Links").Null();
  w.Member("OomScoreAdj", int64_t{0}).Member("PidMode", "");
  Falses(w, {"Privileged", "PublishAllPorts", "ReadonlyRootfs"});
  NullList(w, "SecurityOpt");
  w.Member("UTSMode", "").Member("UsernsMode", "").Member("ShmSize", int64_t{0});
  w.Member("Runtime", "");
  NullList(w, "ConsoleSize");
  w.Member("Isolation", "").Member("Memory", h.Memory).Member("NanoCpus", int64_t{0});
  w.Member("CgroupParent", "").Member("BlkioWeight", int64_t{0});
  Nulls(w, {"BlkioWeightDevice", "BlkioDeviceReadBps", "BlkioDeviceWriteBps", "BlkioDeviceReadIOps",
            "BlkioDeviceWriteIOps"});
  // The record's CPU limits go out under the spelling "Cpu", unlike the field names.
  w.Member("CpuPeriod", h.CPUPeriod)
      .Member("CpuQuota", h.CPUQuota)
      .Member("CpuShares", h.CPUShares);
  Zeros(w, {"CpuRealtimePeriod", "CpuRealtimeRuntime"});
  Empties(w, {"CpusetCpus", "CpusetMems"});
  NullList(w, "Devices");
  Nulls(w, {"DeviceCgroupRules", "DeviceRequests"});
  Zeros(w, {"KernelMemory", "KernelMemoryTCP", "MemoryReservation", "MemorySwap"});
  w.Key("MemorySwappiness").Null().Member("OomKillDisable", false);
  w.Member("PidsLimit", int64_t{0}).Key("Ulimits").Null();
  Zeros(w, {"CpuCount", "CpuPercent", "IOMaximumIOps", "IOMaximumBandwidth"});
  NullList(w, "MaskedPaths");
  NullList(w, "ReadonlyPaths");
  w.EndObject();
}

// Keeps two cases apart: no mount list gives null, while a list without entries gives "[]".
void WriteMounts(Writer& w, const std::optional<std::vector<Mount>>& mounts) {
  w.Key("Mounts");
  if (!mounts) {
    // The key is already written, so a value has to follow even when there is no list.
    w.Null();
    return;
  }
  w.BeginArray();
  for (const Mount& m : *mounts) {
    w.BeginObject().Member("Type", m.Type).Member("Source", m.Source);
    w.Member("Destination", m.Destination).Member("Mode", m.Mode).Member("RW", m.RW);
    w.Member("Propagation", m.Propagation).EndObject();
  }
  w.EndArray();
}

// Of the record only the labels are used. Env, Cmd and Entrypoint are written without content, and
// Image is empty here although ToJson writes the record's image at the top level.
void WriteConfig(Writer& w, const ContainerInfo& c) {
  w.Key("Config").BeginObject();
  Empties(w, {"Hostname", "Domainname", "User"});
  Falses(w, {"AttachStdin", "AttachStdout", "AttachStderr", "Tty", "OpenStdin", "StdinOnce"});
  NullList(w, "Env");
  w.Key("Cmd").Null();
  w.Key("Healthcheck").BeginObject();
  NullList(w, "Test");
  w.EndObject();
  w.Member("Image", "").Key("Volumes").Null().Member("WorkingDir", "");
  NullList(w, "Entrypoint");
  w.Key("OnBuild").Null();
  w.Key("Labels").BeginObject();
  // Labels are paired with their keys by position, so both sequences must keep the same order and
  // Labels needs an entry for each key. A label is written even when its value is empty.
  for (size_t i = 0; i < kContainerLabelKeys.size(); ++i)
    w.Member(kContainerLabelKeys[i], c.Labels[i]);
  w.EndObject();
  w.EndObject();
}

// Takes no record, as the whole section is constant; Ports and Networks are empty objects, not
// null.
void WriteNetworkSettings(Writer& w) {
  w.Key("NetworkSettings").BeginObject();
  Empties(w, {"Bridge", "SandboxID"});
  w.Member("HairpinMode", false).Member("LinkLocalIPv6Address", "");
  w.Member("LinkLocalIPv6PrefixLen", int64_t{0});
  w.Key("Ports").BeginObject().EndObject();
  w.Member("SandboxKey", "");
  Nulls(w, {"SecondaryIPAddresses", "SecondaryIPv6Addresses"});
  Empties(w, {"EndpointID", "Gateway", "GlobalIPv6Address"});
  w.Member("GlobalIPv6PrefixLen", int64_t{0}).Member("IPAddress", "");
  w.Member("IPPrefixLen", int64_t{0});
  Empties(w, {"IPv6Gateway", "MacAddress"});
  w.Key("Networks").BeginObject().EndObject();
  w.EndObject();
}

}  // namespace

// The key "Args" is written before the branch, so each branch must add exactly one value: an
// array, possibly empty, when the record has arguments, and null when it has none.
base::Result<std::string> ContainerInfo::ToJson() const {
  Writer w;
  w.BeginObject().Member("Id", ID).Member("Created", Created).Member("Path", Path).Key("Args");
  if (Args) {
    w.BeginArray();
    for (const std::string& a : *Args) w.String(a);
    w.EndArray();
  } else {
    w.Null();
  }
  WriteState(w, State);
  w.Member("Image", Image);
  Empties(w, {"ResolvConfPath", "HostnamePath", "HostsPath"});
  w.Member("LogPath", LogPath).Member("Name", Name).Member("RestartCount", RestartCount);
  Empties(w, {"Driver", "Platform", "MountLabel", "ProcessLabel", "AppArmorProfile"});
  w.Key("ExecIDs").Null();
  WriteHostConfig(w, Host);
  // Data is nested in GraphDriver and closed first, so the empty Name after it belongs to
  // GraphDriver.
  w.Key("GraphDriver").BeginObject().Key("Data").BeginObject();
  Empties(w, {"LowerDir", "MergedDir", "UpperDir", "WorkDir"});
  w.EndObject().Member("Name", "").EndObject();
  WriteMounts(w, Mounts);
  WriteConfig(w, *this);
  WriteNetworkSettings(w);
  // Closes the outer object, which has to be complete before Take hands over the text.
  w.EndObject();
  return w.Take();
}

}  // namespace nodeprobe::model
