#include "node/nodeprobe/pkg/model/container_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nodeprobe::model {
namespace {

TEST(ContainerInfo, AnAlmostEmptyRecordCarriesEveryKey) {
  ContainerInfo info;
  info.ID = "abc";
  info.Name = "<web>";
  info.State.Status = "running";
  auto text = info.ToJson();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->substr(0, 72),
            R"({"Id":"abc","Created":"0001-01-01T00:00:00Z","Path":"","Args":null,"Stat)");
  EXPECT_NE(text->find(R"("Name":"\u003cweb\u003e","RestartCount":0,)"), std::string::npos);
  EXPECT_NE(text->find(R"("LogConfig":{"Type":"","Config":{}},)"), std::string::npos);
  EXPECT_NE(text->find(R"("Mounts":null,)"), std::string::npos);
  EXPECT_NE(text->find(R"("Ports":{},)"), std::string::npos);
  EXPECT_TRUE(text->ends_with(R"("MacAddress":"","Networks":{}}})"));
  auto j = nlohmann::json::parse(*text);
  std::vector<std::string> top;
  for (const auto& [k, v] : j.items()) top.push_back(k);
  EXPECT_EQ(top.size(), 23u);
  EXPECT_EQ(j["HostConfig"].size(), 66u);
  EXPECT_EQ(j["Config"]["Labels"].size(), 12u);
  EXPECT_EQ(j["Config"]["Labels"]["io.kubernetes.pod.uid"], "");
  EXPECT_EQ(j["State"].size(), 11u);
  EXPECT_EQ(j["NetworkSettings"].size(), 18u);
  EXPECT_TRUE(j["HostConfig"]["Binds"].is_null());
}

TEST(ContainerInfo, MountsAndCpuFigures) {
  ContainerInfo info;
  info.Mounts = std::vector<Mount>{{"", "/srv", "/data", "", true, ""}};
  info.Host.CPUShares = 1024;
  auto j = nlohmann::json::parse(*info.ToJson());
  EXPECT_EQ(
      j["Mounts"][0].dump(),
      R"({"Destination":"/data","Mode":"","Propagation":"","RW":true,"Source":"/srv","Type":""})");
  EXPECT_EQ(j["HostConfig"]["CpuShares"], 1024);
}

}  // namespace
}  // namespace nodeprobe::model
