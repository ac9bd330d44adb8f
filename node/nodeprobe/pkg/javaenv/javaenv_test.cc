#include "node/nodeprobe/pkg/javaenv/javaenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::javaenv {
namespace {

TEST(JavaEnv, TheLastEntryWins) {
  EXPECT_EQ(fromEnv({"QUORIX_JAVA_AGENT_PATH=/a.jar", "X=1", "QUORIX_JAVA_AGENT_PATH=/b.jar"}),
            "/b.jar");
  EXPECT_EQ(fromEnv({"QUORIX_JAVA_AGENT_PATH=/a.jar", "QUORIX_JAVA_AGENT_PATH="}), "");
  EXPECT_EQ(fromEnv({"QUORIX_JAVA_AGENT_PATHX=/a.jar"}), "");
  EXPECT_EQ(fromSpec(nlohmann::json::parse(R"({"process":{"env":["QUORIX_JAVA_AGENT_PATH=/s"]}})")),
            "/s");
  EXPECT_EQ(fromSpec(nlohmann::json::parse(R"({"root":{}})")), "");
}

TEST(JavaEnv, RefusesBadRequestsBeforeAskingARuntime) {
  EXPECT_EQ(Inspect("crio", "").error().Text(), "missing container ID");
  EXPECT_EQ(Inspect("podman", "").error().Text(), "missing container ID");
  EXPECT_EQ(Inspect("podman", "c1").error().Text(), "no supported container runtime detected");
  InspectOptions missing;
  missing.containerd_socket = "/nonexistent/containerd.sock";
  missing.docker_socket = "/nonexistent/docker.sock";
  EXPECT_EQ(Inspect("containerd", "c1", missing).error().Text(),
            "Java agent runtime environment unavailable");
  EXPECT_EQ(Inspect("docker", "c1", missing).error().Text(),
            "Java agent runtime environment unavailable");
}

TEST(JavaEnv, ReadsCrioConfigurationsUpToFourMebibytes) {
  tests::support::TempDir root;
  const std::string dir = root.path() + "/var/lib/containers/storage/overlay-containers/";
  auto write = [&](const std::string& id, size_t size) {
    std::filesystem::create_directories(dir + id + "/userdata");
    std::string text = R"({"process":{"env":["QUORIX_JAVA_AGENT_PATH=/c.jar"]}})";
    text += std::string(size - text.size(), ' ');
    std::ofstream(dir + id + "/userdata/config.json") << text;
  };
  write("fits", kMaxRuntimeConfigBytes);
  write("big", kMaxRuntimeConfigBytes + 1);
  std::filesystem::create_directories(dir + "dir/userdata/config.json");
  EXPECT_EQ(*InspectCrio(root.path(), "fits"), "/c.jar");
  EXPECT_EQ(InspectCrio(root.path(), "big").error().Text(), "invalid runtime config file");
  EXPECT_EQ(InspectCrio(root.path(), "dir").error().Text(), "invalid runtime config file");
  EXPECT_FALSE(InspectCrio(root.path(), "absent").ok());
  InspectOptions options;
  options.crio_root = root.path();
  EXPECT_EQ(*Inspect("crio", "fits", options), "/c.jar");
  EXPECT_EQ(Inspect("crio", "big", options).error().Text(),
            "Java agent runtime environment unavailable");
}

}  // namespace
}  // namespace nodeprobe::javaenv
