/*
 * Pins down how the containerd adapter turns a task status, a metadata document and an OCI spec
 * into its own records, from literal values, so no runtime is needed. An absent member gives an
 * empty value, whereas text that is not a JSON object, or a metadata member of the wrong type, is
 * an error.
 */
#include "node/nodeprobe/pkg/containerd/adapter.h"

#include <gtest/gtest.h>

namespace nodeprobe::containerd {
namespace {

using platform::containerd::TaskStatus;

// A task that is still pausing already counts as paused, and an unknown status counts as dead
// rather than running.
TEST(StateOfTask, StatusTable) {
  struct Case {
    TaskStatus status;
    const char* text;
    bool running, paused, dead;
  } cases[] = {
      {TaskStatus::kRunning, "running", true, false, false},
      {TaskStatus::kCreated, "created", false, false, false},
      {TaskStatus::kPaused, "paused", false, true, false},
      {TaskStatus::kPausing, "pausing", false, true, false},
      {TaskStatus::kStopped, "stopped", false, false, true},
      {TaskStatus::kUnknown, "unknown", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    model::ContainerState s = StateOfTask(c.status);
    EXPECT_EQ(s.Status, c.text);
    EXPECT_EQ(s.Running, c.running);
    EXPECT_EQ(s.Paused, c.paused);
    EXPECT_EQ(s.Dead, c.dead);
  }
}

TEST(ParseSandboxMetadata, ReadsLogPathAndMounts) {
  auto m =
      ParseSandboxMetadata(R"({"Version":"v1","Metadata":{"ID":"x","LogPath":"/var/log/p/c.log",
    "Config":{"envs":[{"key":"SECRET","value":"hunter2"}],"mounts":[
      {"container_path":"/data","host_path":"/srv/data"},
      {"container_path":"/etc/cfg","host_path":"/srv/cfg","readonly":true}]}}})");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->log_path, "/var/log/p/c.log");
  ASSERT_EQ(m->mounts.size(), 2u);
  EXPECT_EQ(m->mounts[0].Source, "/srv/data");
  EXPECT_EQ(m->mounts[0].Destination, "/data");
  // The first mount has no readonly member, which means writable; the second sets it to true.
  EXPECT_TRUE(m->mounts[0].RW);
  EXPECT_FALSE(m->mounts[1].RW);
  EXPECT_EQ(m->mounts[1].Type, "");
}

// The third document holds the string beside a mistyped readonly, so an error that echoed its
// input would contain it. "[1]" is valid JSON but not an object.
TEST(ParseSandboxMetadata, BadDocumentsFailWithoutQuotingThem) {
  for (const char* doc :
       {"not json", R"({"Metadata":{"LogPath":5}})",
        R"({"Metadata":{"Config":{"mounts":[{"readonly":"yes"}]},"x":"hunter2"}})", "[1]"}) {
    SCOPED_TRACE(doc);
    auto m = ParseSandboxMetadata(doc);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Text().find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(ParseSandboxMetadata(R"({"Metadata":{}})")->log_path, "");
}

TEST(CgroupsPathOfSpec, ReadsLinuxCgroupsPath) {
  EXPECT_EQ(*CgroupsPathOfSpec(R"({"linux":{"cgroupsPath":"/k8s.io/abc"}})"), "/k8s.io/abc");
  EXPECT_EQ(*CgroupsPathOfSpec(R"({"process":{}})"), "");
  EXPECT_FALSE(CgroupsPathOfSpec("").ok());
}

}  // namespace
}  // namespace nodeprobe::containerd
