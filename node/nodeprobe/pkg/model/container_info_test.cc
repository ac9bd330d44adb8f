/*
 * Pins the JSON text that ContainerInfo::ToJson gives for a nearly empty record and for one with a
 * mount and a CPU figure. The first test splices hand-written fragments for the nested objects
 * into the outer one and compares whole strings, so key order, null against empty, and escaping
 * all count. The second parses the text and looks at single values, so it says nothing about the
 * order in which they were written.
 */
#include "node/nodeprobe/pkg/model/container_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nodeprobe::model {
namespace {

// Every key, in the order consumers of Docker's inspect object read them, written out by hand
// from that object's layout.
TEST(ContainerInfo, AnAlmostEmptyRecordCarriesEveryKeyInOrder) {
  ContainerInfo info;
  info.ID = "abc";
  info.Name = "<web>";
  info.State.Status = "running";
  // Running stays false beside a Status of "running", because the record's fields are independent
  // and neither is derived from the other. Both unset times print as the zero time in year 1, not
  // as null or an empty string.
  const std::string state =
      R"({"Status":"running","Running":false,"Paused":false,"Restarting":false,)"
      R"("OOMKilled":false,"Dead":false,"Pid":0,"ExitCode":0,"Error":"",)"
      R"("StartedAt":"0001-01-01T00:00:00Z","FinishedAt":"0001-01-01T00:00:00Z"})";
  // Only Memory, CpuPeriod, CpuQuota and CpuShares have a field in the HostConfig struct; the
  // other keys are expected with fixed empty values. Empty is not uniform here: lists are null,
  // while LogConfig.Config is an empty object.
  const std::string host_config =
      R"({"Binds":null,"ContainerIDFile":"","LogConfig":{"Type":"","Config":{}},)"
      R"("NetworkMode":"","PortBindings":null,"RestartPolicy":{"Name":"","MaximumRetryCount":0},)"
      R"("AutoRemove":false,"VolumeDriver":"","VolumesFrom":null,"CapAdd":null,"CapDrop":null,)"
      R"("Capabilities":null,"CgroupnsMode":"","Dns":null,"DnsOptions":null,"DnsSearch":null,)"
      R"("ExtraHosts":null,"GroupAdd":null,"IpcMode":"","Cgroup":"","Links":null,)"
      R"("OomScoreAdj":0,"PidMode":"","Privileged":false,"PublishAllPorts":false,)"
      R"("ReadonlyRootfs":false,"SecurityOpt":null,"UTSMode":"","UsernsMode":"","ShmSize":0,)"
      R"("Runtime":"","ConsoleSize":null,"Isolation":"","Memory":0,"NanoCpus":0,)"
      R"("CgroupParent":"","BlkioWeight":0,"BlkioWeightDevice":null,"BlkioDeviceReadBps":null,)"
      R"("BlkioDeviceWriteBps":null,"BlkioDeviceReadIOps":null,"BlkioDeviceWriteIOps":null,)"
      R"("CpuPeriod":0,"CpuQuota":0,"CpuShares":0,"CpuRealtimePeriod":0,"CpuRealtimeRuntime":0,)"
      R"("CpusetCpus":"","CpusetMems":"","Devices":null,"DeviceCgroupRules":null,)"
      R"("DeviceRequests":null,"KernelMemory":0,"KernelMemoryTCP":0,"MemoryReservation":0,)"
      R"("MemorySwap":0,"MemorySwappiness":null,"OomKillDisable":false,"PidsLimit":0,)"
      R"("Ulimits":null,"CpuCount":0,"CpuPercent":0,"IOMaximumIOps":0,"IOMaximumBandwidth":0,)"
      R"("MaskedPaths":null,"ReadonlyPaths":null})";
  const std::string graph_driver =
      R"({"Data":{"LowerDir":"","MergedDir":"","UpperDir":"","WorkDir":""},"Name":""})";
  // The label keys follow kContainerLabelKeys, and each unset label is an empty string rather than
  // a missing key. A change to that array must be repeated here by hand.
  const std::string config =
      R"({"Hostname":"","Domainname":"","User":"","AttachStdin":false,"AttachStdout":false,)"
      R"("AttachStderr":false,"Tty":false,"OpenStdin":false,"StdinOnce":false,"Env":null,)"
      R"("Cmd":null,"Healthcheck":{"Test":null},"Image":"","Volumes":null,"WorkingDir":"",)"
      R"("Entrypoint":null,"OnBuild":null,)"
      R"("Labels":{"annotation.io.kubernetes.container.hash":"",)"
      R"("annotation.io.kubernetes.container.restartCount":"",)"
      R"("annotation.io.kubernetes.container.terminationMessagePath":"",)"
      R"("annotation.io.kubernetes.container.terminationMessagePolicy":"",)"
      R"("annotation.io.kubernetes.pod.terminationGracePeriod":"",)"
      R"("io.kubernetes.container.logpath":"","io.kubernetes.container.name":"",)"
      R"("io.kubernetes.docker.type":"","io.kubernetes.pod.name":"",)"
      R"("io.kubernetes.pod.namespace":"","io.kubernetes.pod.uid":"",)"
      R"("io.kubernetes.sandbox.id":""}})";
  // Ports and Networks are expected as {}, but the secondary address lists as null.
  const std::string network =
      R"({"Bridge":"","SandboxID":"","HairpinMode":false,"LinkLocalIPv6Address":"",)"
      R"("LinkLocalIPv6PrefixLen":0,"Ports":{},"SandboxKey":"","SecondaryIPAddresses":null,)"
      R"("SecondaryIPv6Addresses":null,"EndpointID":"","Gateway":"","GlobalIPv6Address":"",)"
      R"("GlobalIPv6PrefixLen":0,"IPAddress":"","IPPrefixLen":0,"IPv6Gateway":"",)"
      R"("MacAddress":"","Networks":{}})";
  const std::string want =
      R"({"Id":"abc","Created":"0001-01-01T00:00:00Z","Path":"","Args":null,"State":)" + state +
      R"(,"Image":"","ResolvConfPath":"","HostnamePath":"","HostsPath":"","LogPath":"",)"
      R"("Name":"\u003cweb\u003e","RestartCount":0,"Driver":"","Platform":"","MountLabel":"",)"
      R"("ProcessLabel":"","AppArmorProfile":"","ExecIDs":null,"HostConfig":)" + host_config +
      R"(,"GraphDriver":)" + graph_driver + R"(,"Mounts":null,"Config":)" + config +
      R"(,"NetworkSettings":)" + network + "}";
  auto text = info.ToJson();
  // Stops the test before the result is dereferenced if encoding failed.
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, want);
}

TEST(ContainerInfo, MountsAndCpuFigures) {
  ContainerInfo info;
  // Positional initialisation follows the declaration order of Mount: Type, Source, Destination,
  // Mode, RW, Propagation. So "/srv" is the source and "/data" the destination.
  info.Mounts = std::vector<Mount>{{"", "/srv", "/data", "", true, ""}};
  info.Host.CPUShares = 1024;
  auto j = nlohmann::json::parse(*info.ToJson());
  // nlohmann::json sorts object keys, so dump() begins with "Destination" although the struct
  // begins with Type.
  EXPECT_EQ(
      j["Mounts"][0].dump(),
      R"({"Destination":"/data","Mode":"","Propagation":"","RW":true,"Source":"/srv","Type":""})");
  EXPECT_EQ(j["HostConfig"]["CpuShares"], 1024);
}

}  // namespace
}  // namespace nodeprobe::model
