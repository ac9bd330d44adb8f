/*
 * Runs the CRI-O adapter on stored container directories and on literal documents. Container c1 is
 * found in the default storage below the host prefix, while c2 is reached through the fallback
 * roots named by environment variables. The decoder tests cover what the files do not: absent
 * members and values of the wrong type.
 */
#include "node/nodeprobe/pkg/crio/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

namespace nodeprobe::crio {
namespace {

using ::testing::HasSubstr;

const std::string kData = std::string(QX_SOURCE_DIR) + "/node/nodeprobe/pkg/crio/testdata";
// Initialised from kData, so it has to stay below it.
const std::string kHost = kData + "/host";

// The adapter reads both variables at every call, so a value left by the caller's environment or
// by an earlier test would change which files are found. They are cleared before and after each
// test.
class CrioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("overlay_config_path");
    unsetenv("overlay_state_path");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(CrioFiles, InspectFromTheDefaultStorage) {
  setenv("overlay_config_path", "/nonexistent", 1);  // never consulted while the default exists
  auto text = GetContainerInspect(kHost, "c1");
  ASSERT_TRUE(text.ok()) << text.error().Text();
  auto j = nlohmann::json::parse(*text);
  EXPECT_EQ(j["Id"], "c1");
  // The offset and the fraction of a second come back as written, with no conversion to UTC.
  EXPECT_EQ(j["Created"], "2024-03-01T10:20:30.5+09:00");
  EXPECT_EQ(j["Path"], "/var/lib/containers/storage/overlay/abc/merged");
  EXPECT_EQ(j["State"]["Status"], "running");
  EXPECT_TRUE(j["State"]["Running"].get<bool>());
  EXPECT_EQ(j["State"]["Pid"], 4242);
  EXPECT_EQ(j["State"]["StartedAt"], "2024-03-01T01:20:31Z");
  // A container that is still running has no finish time, and the zero time stands for that.
  EXPECT_EQ(j["State"]["FinishedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["LogPath"], "/var/log/pods/app_web/web/0.log");
  EXPECT_EQ(j["RestartCount"], 0);
  EXPECT_EQ(j["HostConfig"]["CpuShares"], 512);
  EXPECT_EQ(j["HostConfig"]["CpuQuota"], 50000);
  EXPECT_EQ(j["HostConfig"]["CpuPeriod"], 100000);
  EXPECT_EQ(j["HostConfig"]["Memory"], 0);
  ASSERT_EQ(j["Mounts"].size(), 2u);
  EXPECT_EQ(j["Mounts"][1]["Source"], "/srv/data");
  EXPECT_EQ(j["Mounts"][1]["Destination"], "/data");
  EXPECT_FALSE(j["Mounts"][1]["RW"].get<bool>()) << "RW is never set";
  EXPECT_EQ(*GetContainerPid(kHost, "c1"), 4242);
}

TEST_F(CrioFiles, FallbackRootsServeWithoutThePrefix) {
  // With no fallback root set, the error names the default path, prefix included.
  EXPECT_THAT(GetContainerInspect(kHost, "c2").error().Text(),
              HasSubstr("stat " + kHost +
                        "/var/lib/containers/storage/overlay-containers/c2/"
                        "userdata/config.json: no such file or directory"));
  setenv("overlay_config_path", (kData + "/alt-config").c_str(), 1);
  // The PID comes from state.json alone, so the config root set above does not help; the two roots
  // are independent.
  EXPECT_THAT(GetContainerPid(kHost, "c2").error().Text(), HasSubstr("no such file or directory"));
  setenv("overlay_state_path", (kData + "/alt-state").c_str(), 1);
  auto j = nlohmann::json::parse(*GetContainerInspect(kHost, "c2"));
  EXPECT_EQ(j["Path"], "/alt/merged");
  EXPECT_EQ(j["State"]["Status"], "exited");
  EXPECT_TRUE(j["State"]["Dead"].get<bool>());
  EXPECT_FALSE(j["State"]["Running"].get<bool>());
  EXPECT_EQ(j["State"]["FinishedAt"], "2024-03-01T11:00:00.25Z");
  EXPECT_TRUE(j["Mounts"].is_null());
  std::string seen;
  ASSERT_TRUE(
      GetContainerParams(kHost, "c2",
                         [&](const std::string& name, const std::string& path, int64_t pid) {
                           seen = name + " " + path + " " + std::to_string(pid);
                           return base::Ok();
                         })
          .ok());
  // The callback also runs for an exited container, with PID 0, so it cannot take a live process
  // for granted.
  EXPECT_EQ(seen, "side /kubepods/pod9/c2 0");
}

TEST(ParseOverlayState, StatusFlagsAndTimes) {
  // The status word is kept as it stands, and a document without "created" gives a zero time
  // rather than an error.
  for (const char* status : {"stopped", "created", "paused"}) {
    SCOPED_TRACE(status);
    auto s = ParseOverlayState(std::string(R"({"status":")") + status + R"("})");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->status, status);
    EXPECT_TRUE(s->created.IsZero());
  }
  // Three kinds of failure: a string that is not a time, a number given as a string, and text that
  // is not JSON.
  EXPECT_FALSE(ParseOverlayState(R"({"created":"yesterday"})").ok());
  EXPECT_FALSE(ParseOverlayState(R"({"pid":"12"})").ok());
  EXPECT_FALSE(ParseOverlayState("not json").ok());
}

TEST(ParseOverlayConfig, ACreatedAnnotationMustBeATime) {
  EXPECT_FALSE(ParseOverlayConfig(R"({"annotations":{"io.kubernetes.cri-o.Created":"x"}})").ok());
  // The same annotation with a proper time passes, and the sections missing from this document
  // just leave their fields empty.
  auto c = ParseOverlayConfig(
      R"({"annotations":{"io.kubernetes.cri-o.Created":"2024-01-01T00:00:00Z"}})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->cgroups_path, "");
}

}  // namespace
}  // namespace nodeprobe::crio
