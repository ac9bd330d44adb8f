/*
 * Tests the mount maps at two levels. The Docker case feeds JSON literals straight to the parser,
 * while the CRI-O case writes a config.json into a temporary directory and goes through the file
 * reader, including the failure for an unknown id.
 */
#include "node/nodeprobe/handler/mount_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::handler {
namespace {

TEST(MountMaps, DockerKeepsReadWriteMountsOnly) {
  auto m = DockerMountsOf(R"({"Id":"abc","Mounts":[
      {"Type":"volume","Name":"v","Source":"/var/lib/docker/volumes/v/_data","Destination":"/data",
       "Driver":"local","Mode":"z","RW":true},
      {"Type":"bind","Source":"/etc/ro","Destination":"/etc/app","Mode":"ro","RW":false},
      {"Type":"bind","Source":"/srv/old","Destination":"/data","RW":true}]})");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  ASSERT_EQ(m->size(), 1u);
  // A later mount of the same destination replaces the earlier one.
  const MountInfo& data = m->at("/data");
  EXPECT_EQ(data.Source, "/srv/old");
  EXPECT_EQ(data.MountType, "bind");
  EXPECT_EQ(data.Driver, "");
  // An object without "Mounts" is a container with no mounts, not an error; text that is not JSON
  // is one.
  EXPECT_TRUE(DockerMountsOf(R"({"Id":"x"})")->empty());
  EXPECT_FALSE(DockerMountsOf("not json").ok());
}

TEST(MountMaps, SpecMountsOfContainerdAndCrio) {
  tests::support::TempDir dir;
  // The temporary directory acts as the host prefix, so the path below it must match the layout
  // the CRI-O reader expects.
  const std::string userdata =
      dir.path() + "/var/lib/containers/storage/overlay-containers/abc/userdata";
  std::filesystem::create_directories(userdata);
  std::ofstream(userdata + "/config.json")
      << R"({"ociVersion":"1.0.2","mounts":[{"destination":"/proc","type":"proc","source":"proc"},)"
         R"({"destination":"/data","type":"bind","source":"/var/lib/kubelet/pods/p/volumes/d",)"
         R"("options":["rbind","rw"]}]})";
  auto m = GetVolumeInfoCrio(dir.path(), "abc");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("/data").Source, "/var/lib/kubelet/pods/p/volumes/d");
  EXPECT_EQ(m->at("/data").MountType, "bind");
  EXPECT_EQ(m->at("/proc").Target, "/proc");
  auto missing = GetVolumeInfoCrio(dir.path(), "zzz");
  ASSERT_FALSE(missing.ok());
  // The system's own wording has to survive into the returned error, since GetVolumeInfoCrio
  // passes it on unchanged.
  EXPECT_NE(missing.error().Text().find("no such file or directory"), std::string::npos)
      << missing.error().Text();
}

}  // namespace
}  // namespace nodeprobe::handler
